#include "config/cipher.h"

#include <algorithm>
#include <cstring>

#include "config/des.h"

namespace brixa {
namespace {

// The fixed start of the key derivation; the same in every deployment, so
// that a cipher text reads anywhere under the same key text.
constexpr Block16 kStartBlock = {0x5A, 0x3C, 0x91, 0xE7, 0x0D, 0x4B, 0x62, 0xF8,
                                 0xC7, 0x19, 0x6E, 0x3A, 0x2F, 0x8B, 0x04, 0xD5};

// Exchanges the second word of the first half with the first word of the second.
void ExchangeMiddleWords(uint64_t& a, uint64_t& b) {
  uint64_t a1 = a & 0xFFFFFFFFu;
  uint64_t b0 = b >> 32;
  a = (a & 0xFFFFFFFF00000000u) | b0;
  b = (a1 << 32) | (b & 0xFFFFFFFFu);
}

// The value of one character of the stored form: digits and A-F give their
// hexadecimal value; every other code is taken by the same two offsets.
// Bytes of 0x80 and above count as below 'A', as a signed char does.
int DigitValue(char c) {
  int code = static_cast<signed char>(c);
  return code < 0x41 ? code - 0x30 : code - 0x37;
}

unsigned char PairValue(char high, char low) {
  return static_cast<unsigned char>(DigitValue(high) * 16 + DigitValue(low));
}

}  // namespace

Block16 BlockCipher16(const Block16& input, const DesKeyPair& keys, CipherDirection direction) {
  const Des outer(keys.k1);
  const Des inner(keys.k2);
  const bool encrypt = direction == CipherDirection::kEncrypt;
  auto outer_step = [&](uint64_t block) { return encrypt ? outer.Encrypt(block) : outer.Decrypt(block); };
  auto inner_step = [&](uint64_t block) { return encrypt ? inner.Decrypt(block) : inner.Encrypt(block); };

  uint64_t a = outer_step(LoadBlock(&input[0]));
  uint64_t b = outer_step(LoadBlock(&input[8]));
  ExchangeMiddleWords(a, b);
  a = inner_step(a);
  b = inner_step(b);
  ExchangeMiddleWords(a, b);
  a = outer_step(a);
  b = outer_step(b);

  Block16 output;
  StoreBlock(a, &output[0]);
  StoreBlock(b, &output[8]);
  return output;
}

DesKeyPair DeriveKey(std::string_view key_text) {
  Block16 mixed = kStartBlock;
  for (std::size_t i = 0; i < key_text.size() && i < mixed.size(); ++i) {
    mixed[i] ^= static_cast<unsigned char>(key_text[i] & 0x7F);
  }
  const DesKeyPair start_keys = {LoadBlock(&kStartBlock[0]), LoadBlock(&kStartBlock[8])};
  Block16 key = BlockCipher16(mixed, start_keys, CipherDirection::kEncrypt);
  return {LoadBlock(&key[0]), LoadBlock(&key[8])};
}

int EncryptPassword(std::string_view key_text, std::string_view password, char* output) {
  if (password.size() > kMaxPasswordLength || key_text.size() > kMaxKeyTextLength) return -1;
  Block16 plain{};
  std::copy(password.begin(), password.end(), plain.begin());
  Block16 cipher = BlockCipher16(plain, DeriveKey(key_text), CipherDirection::kEncrypt);
  static const char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    output[2 * i] = kDigits[cipher[i] >> 4];
    output[2 * i + 1] = kDigits[cipher[i] & 0x0F];
  }
  output[kCipherTextLength] = '\0';
  return 0;
}

int DecryptPassword(std::string_view cipher_text, std::string_view key_text, char* output) {
  if (cipher_text.size() != kCipherTextLength || key_text.size() > kMaxKeyTextLength) return -1;
  Block16 cipher;
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    cipher[i] = PairValue(cipher_text[2 * i], cipher_text[2 * i + 1]);
  }
  Block16 plain = BlockCipher16(cipher, DeriveKey(key_text), CipherDirection::kDecrypt);
  std::memcpy(output, plain.data(), plain.size());
  output[plain.size()] = '\0';
  return 0;
}

std::string_view DefaultEncryptKey() { return BRIXA_DEFAULT_ENCRYPT_KEY; }

}  // namespace brixa
