// The password cipher: a password of up to 16 bytes becomes 32 upper-case
// hexadecimal digits under a key text of up to 15 bytes, and back. Stored
// passwords in if-config.xml and in the table qzuserpassword use it.
//
// No state outlives a call: every function is safe on any thread.
#ifndef BRIXA_CONFIG_CIPHER_H_
#define BRIXA_CONFIG_CIPHER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brixa {

constexpr std::size_t kMaxKeyTextLength = 15;
constexpr std::size_t kMaxPasswordLength = 16;
constexpr std::size_t kCipherTextLength = 32;
// The output area of EncryptPassword and DecryptPassword: the longest text
// and its terminating zero.
constexpr std::size_t kCipherAreaSize = kCipherTextLength + 1;

using Block16 = std::array<unsigned char, 16>;

// Two DES keys, each a 64-bit number whose high byte is the key's first byte.
struct DesKeyPair {
  uint64_t k1;
  uint64_t k2;
};

enum class CipherDirection { kEncrypt, kDecrypt };

// The 16-byte block transform: DES with K1, then K2 the other way, then K1
// again on both 8-byte halves, with the second word of the first half and
// the first word of the second exchanged between the steps so that every
// output byte depends on every input byte. kDecrypt undoes kEncrypt.
Block16 BlockCipher16(const Block16& input, const DesKeyPair& keys, CipherDirection direction);

// The key pair of a key text. Only the low seven bits of each byte count;
// callers refuse key texts longer than kMaxKeyTextLength.
DesKeyPair DeriveKey(std::string_view key_text);

// Writes the cipher text of `password` under `key_text` and a zero byte into
// `output` (kCipherAreaSize bytes) and answers 0. Answers -1, writing
// nothing, when the password is longer than 16 bytes or the key text longer
// than 15.
int EncryptPassword(std::string_view key_text, std::string_view password, char* output);

// Writes the password of a 32-digit cipher text, zero-terminated, into
// `output` (kCipherAreaSize bytes, zeroed by the caller) and answers 0.
// Answers -1, writing nothing, when the cipher text is not exactly 32
// characters long or the key text is longer than 15 bytes. Characters are
// not checked: each pair becomes a byte by the digit rule of the stored form.
int DecryptPassword(std::string_view cipher_text, std::string_view key_text, char* output);

// The key text used when if-config.xml gives none: a setting of the build.
std::string_view DefaultEncryptKey();

}  // namespace brixa

#endif  // BRIXA_CONFIG_CIPHER_H_
