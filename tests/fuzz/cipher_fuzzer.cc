// The password cipher on any bytes. Input: one byte whose value modulo 17 is
// the key text's length, the key text, then the text to decrypt and to
// encrypt. Each call refuses exactly the lengths it must and writes nothing
// then; otherwise decrypting a stored form and encrypting the 16 bytes it
// gives is the identity, and so is encrypting a password and decrypting it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "config/cipher.h"
#include "fuzz_support.h"

namespace brixa::fuzz {
namespace {

constexpr std::size_t kBlockSize = 16;

// A heap area of exactly kCipherAreaSize zero bytes, so that AddressSanitizer
// sees a write past it.
std::unique_ptr<char[]> Area() { return std::make_unique<char[]>(kCipherAreaSize); }

bool AllZero(const char* area) {
  return std::all_of(area, area + kCipherAreaSize, [](char c) { return c == '\0'; });
}

bool IsStoredForm(const std::string& text) {
  return text.size() == kCipherTextLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

void CheckDecrypt(const std::string& cipher, const std::string& key) {
  const auto area = Area();
  const bool takes = cipher.size() == kCipherTextLength && key.size() <= kMaxKeyTextLength;
  if ((DecryptPassword(cipher, key, area.get()) == 0) != takes) Fail("DecryptPassword refused the wrong input");
  if (!takes) {
    if (!AllZero(area.get())) Fail("a refused DecryptPassword wrote");
    return;
  }
  if (area[kBlockSize] != '\0') Fail("DecryptPassword left its text unterminated");
  if (!IsStoredForm(cipher)) return;
  const auto again = Area();
  if (EncryptPassword(key, std::string_view(area.get(), kBlockSize), again.get()) != 0 || cipher != again.get()) {
    Fail("encrypting the decrypted block does not give the stored form back");
  }
}

void CheckEncrypt(const std::string& password, const std::string& key) {
  const auto area = Area();
  const bool takes = password.size() <= kMaxPasswordLength && key.size() <= kMaxKeyTextLength;
  if ((EncryptPassword(key, password, area.get()) == 0) != takes) Fail("EncryptPassword refused the wrong input");
  if (!takes) {
    if (!AllZero(area.get())) Fail("a refused EncryptPassword wrote");
    return;
  }
  if (!IsStoredForm(area.get())) Fail("EncryptPassword gave no stored form");
  const auto plain = Area();
  if (DecryptPassword(area.get(), key, plain.get()) != 0) Fail("DecryptPassword refused a stored form");
  char padded[kBlockSize] = {};
  std::memcpy(padded, password.data(), password.size());
  if (std::memcmp(plain.get(), padded, kBlockSize) != 0) Fail("decrypting does not give the password back");
}

}  // namespace
}  // namespace brixa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brixa::fuzz;
  if (size == 0) return 0;
  const std::size_t key_length = std::min<std::size_t>(data[0] % 17, size - 1);
  const std::string key = Bytes(data + 1, key_length);
  const std::string text = Bytes(data + 1 + key_length, size - 1 - key_length);
  CheckDecrypt(text, key);
  CheckEncrypt(text, key);
  return 0;
}
