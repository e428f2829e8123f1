#include "config/cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "config/des.h"

namespace brixa {
namespace {

// An output area of the documented size, pre-filled so that a call which
// must not write can be seen to have written nothing.
struct Area {
  explicit Area(char fill = '\0') { std::memset(bytes, fill, sizeof bytes); }
  std::string text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
  bool Untouched(char fill) const {
    return std::all_of(bytes, bytes + sizeof bytes, [fill](char c) { return c == fill; });
  }
  char bytes[kCipherAreaSize];
};

std::string Encrypt(std::string_view key, std::string_view password) {
  Area area;
  EXPECT_EQ(EncryptPassword(key, password, area.bytes), 0);
  return area.text();
}

std::string Decrypt(std::string_view cipher_text, std::string_view key) {
  Area area;
  EXPECT_EQ(DecryptPassword(cipher_text, key, area.bytes), 0);
  return area.text();
}

Block16 BlockOf(std::string_view bytes) {
  Block16 block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

// The transform written out from its definition with byte moves instead of
// word arithmetic.
Block16 ReferenceEncrypt16(Block16 block, const DesKeyPair& keys) {
  auto each_half = [&block](auto step) {
    for (int half = 0; half < 2; ++half) StoreBlock(step(LoadBlock(&block[8 * half])), &block[8 * half]);
  };
  auto exchange = [&block] { std::swap_ranges(&block[4], &block[8], &block[8]); };
  Des k1(keys.k1), k2(keys.k2);
  each_half([&](uint64_t b) { return k1.Encrypt(b); });
  exchange();
  each_half([&](uint64_t b) { return k2.Decrypt(b); });
  exchange();
  each_half([&](uint64_t b) { return k1.Encrypt(b); });
  return block;
}

TEST(BlockCipher16Test, IsTripleDesOnBothHalvesWithTheMiddleWordsExchanged) {
  const DesKeyPair keys = {0x0123456789ABCDEF, 0xFEDCBA9876543210};
  const Block16 input = BlockOf("sixteen bytes!!!");
  Block16 cipher = BlockCipher16(input, keys, CipherDirection::kEncrypt);
  EXPECT_EQ(cipher, ReferenceEncrypt16(input, keys));
  EXPECT_EQ(BlockCipher16(cipher, keys, CipherDirection::kDecrypt), input);
}

TEST(BlockCipher16Test, EachInputHalfReachesBothOutputHalves) {
  const DesKeyPair keys = DeriveKey("key");
  const Block16 base = BlockOf("0123456789abcdef");
  const Block16 cipher = BlockCipher16(base, keys, CipherDirection::kEncrypt);
  for (std::size_t changed : {0u, 15u}) {
    Block16 input = base;
    input[changed] ^= 1;
    Block16 other = BlockCipher16(input, keys, CipherDirection::kEncrypt);
    EXPECT_FALSE(std::equal(&cipher[0], &cipher[8], &other[0])) << "byte " << changed;
    EXPECT_FALSE(std::equal(&cipher[8], &cipher[16], &other[8])) << "byte " << changed;
  }
}

TEST(DeriveKeyTest, EncryptsTheStartBlockMixedWithTheMaskedKeyText) {
  const Block16 start = {0x5A, 0x3C, 0x91, 0xE7, 0x0D, 0x4B, 0x62, 0xF8,
                         0xC7, 0x19, 0x6E, 0x3A, 0x2F, 0x8B, 0x04, 0xD5};
  const DesKeyPair start_keys = {LoadBlock(&start[0]), LoadBlock(&start[8])};
  Block16 mixed = start;
  mixed[0] ^= 'A';
  mixed[1] ^= 0x01;  // "\x81" with its top bit masked
  Block16 expected = ReferenceEncrypt16(mixed, start_keys);

  DesKeyPair keys = DeriveKey("A\x81");
  EXPECT_EQ(keys.k1, LoadBlock(&expected[0]));
  EXPECT_EQ(keys.k2, LoadBlock(&expected[8]));

  Block16 empty = ReferenceEncrypt16(start, start_keys);
  EXPECT_EQ(DeriveKey("").k1, LoadBlock(&empty[0]));
  EXPECT_EQ(DeriveKey("").k2, LoadBlock(&empty[8]));
}

// Computed once by this implementation after the DES known answers and the
// comparison with OpenSSL passed, and frozen here: stored passwords of every
// deployment must keep reading.
TEST(PasswordCipherTest, FrozenCipherTexts) {
  EXPECT_EQ(Encrypt("brixa-key", "secret"), "7B80491580D7399AE9519307DAF808FF");
  EXPECT_EQ(Encrypt("", ""), "B0D580FB751532D2C6552417CC385617");
  EXPECT_EQ(Decrypt("7B80491580D7399AE9519307DAF808FF", "brixa-key"), "secret");
}

TEST(PasswordCipherTest, RoundTripsUpTo16Bytes) {
  for (std::string password : {std::string(), std::string("p"), std::string("GBK \xC3\xDC\xC2\xEB"),
                               std::string("exactly16bytes!!")}) {
    for (std::string key : {std::string(), std::string("k"), std::string("fifteen bytes!!")}) {
      std::string cipher = Encrypt(key, password);
      EXPECT_EQ(cipher.size(), kCipherTextLength);
      EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cipher;
      EXPECT_EQ(Decrypt(cipher, key), password) << "key " << key;
    }
  }
}

TEST(PasswordCipherTest, SixteenBytePasswordDecryptsIntoATerminatedArea) {
  Area area('x');
  ASSERT_EQ(DecryptPassword(Encrypt("k", "exactly16bytes!!"), "k", area.bytes), 0);
  EXPECT_EQ(area.bytes[16], '\0');
  EXPECT_EQ(area.text(), "exactly16bytes!!");
}

TEST(PasswordCipherTest, RefusalsLeaveTheAreaUntouched) {
  const std::string valid_cipher = Encrypt("k", "p");
  auto check = [](int result, const Area& area, const char* what) {
    EXPECT_EQ(result, -1) << what;
    EXPECT_TRUE(area.Untouched('x')) << what;
  };
  Area a('x'), b('x'), c('x'), d('x'), e('x');
  check(EncryptPassword("k", "seventeen bytes!!", a.bytes), a, "17-byte password");
  check(EncryptPassword("sixteen bytes!!!", "p", b.bytes), b, "16-byte key, encrypting");
  check(DecryptPassword(valid_cipher, "sixteen bytes!!!", c.bytes), c, "16-byte key, decrypting");
  check(DecryptPassword(valid_cipher.substr(0, 31), "k", d.bytes), d, "31 characters");
  check(DecryptPassword(valid_cipher + "0", "k", e.bytes), e, "33 characters");
}

TEST(PasswordCipherTest, OnlyTheLowSevenBitsOfTheKeyCount) {
  EXPECT_EQ(Encrypt("Key\xC1", "password"), Encrypt("Key\x41", "password"));
  EXPECT_EQ(Encrypt("\xFF\x80", "password"), Encrypt("\x7F\x00", "password"));
  EXPECT_NE(Encrypt("Key", "password"), Encrypt("Kez", "password"));
}

TEST(PasswordCipherTest, OneChangedPasswordByteChangesBothHalves) {
  const std::string base = Encrypt("k", "password");
  for (std::string changed : {"Password", "passworD"}) {
    std::string other = Encrypt("k", changed);
    EXPECT_NE(other.substr(0, 16), base.substr(0, 16)) << changed;
    EXPECT_NE(other.substr(16), base.substr(16)) << changed;
  }
}

// Each pair of characters is read as value(first) * 16 + value(second)
// modulo 256 without checking the characters, so some other spellings read
// as the same bytes as an upper-case pair.
TEST(PasswordCipherTest, DigitRuleOfTheStoredForm) {
  const std::string rest = "112233445566778899AABBCCDDEEFF";
  struct Case {
    std::string pair;
    std::string same_as;
  };
  const Case cases[] = {
      {"aB", "AB"},    // a lower-case first character gives the same byte
      {"Ab", "CB"},    // a lower-case second character gives a byte 0x20 higher
      {"ff", "1F"},    // both: 0xFF + 0x20 modulo 256
      {"0G", "10"},    // letters beyond F continue the sequence
      {"0:", "0A"},    // so do the codes between '9' and 'A'
      {"0\xC1", "91"}, // bytes from 0x80 count as below 'A': 0xC1 - 0x30 - 0x100
  };
  for (const Case& c : cases) {
    Area odd, upper;
    ASSERT_EQ(DecryptPassword(c.pair + rest, "k", odd.bytes), 0);
    ASSERT_EQ(DecryptPassword(c.same_as + rest, "k", upper.bytes), 0);
    EXPECT_EQ(std::memcmp(odd.bytes, upper.bytes, sizeof odd.bytes), 0) << c.pair;
  }
}

TEST(PasswordCipherTest, DefaultKeyIsAUsableKeyText) {
  EXPECT_FALSE(DefaultEncryptKey().empty());
  EXPECT_LE(DefaultEncryptKey().size(), kMaxKeyTextLength);
  EXPECT_EQ(Decrypt(Encrypt(DefaultEncryptKey(), "pw"), DefaultEncryptKey()), "pw");
}

}  // namespace
}  // namespace brixa
