/*
 * Checks the DES block cipher in both directions against published answers and, outside Windows,
 * against the openssl program on random blocks. Keys and blocks are 64-bit numbers throughout.
 * LoadBlock and StoreBlock turn them into bytes and back where they pass through files, so the
 * comparison with openssl also relies on their byte order.
 */
#include "config/des.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brixa {
namespace {

struct KnownAnswer {
  uint64_t key;
  uint64_t plain;
  uint64_t cipher;
};

// FIPS 81 appendix B, the worked example of the DES literature, and entries
// of the variable plaintext, variable key, permutation and substitution
// tables of NIST SP 800-17.
constexpr KnownAnswer kKnownAnswers[] = {
    {0x0123456789ABCDEF, 0x4E6F772069732074, 0x3FA40E8A984D4815},
    {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},
    {0x0101010101010101, 0x8000000000000000, 0x95F8A5E5DD31D900},
    {0x0101010101010101, 0x4000000000000000, 0xDD7F121CA5015619},
    {0x0101010101010101, 0x0000000000000001, 0x166B40B44ABA4BD6},
    {0x0101010101010101, 0x0000000000000000, 0x8CA64DE9C1B123A7},
    {0x8001010101010101, 0x0000000000000000, 0x95A8D72813DAA94D},
    {0x4001010101010101, 0x0000000000000000, 0x0EEC1487DD8C26D5},
    {0x1046913489980131, 0x0000000000000000, 0x88D55E54F54C97B4},
    {0x1007103489988020, 0x0000000000000000, 0x0C0CC00C83EA48FD},
    {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
    {0x0131D9619DC1376E, 0x5CD54CA83DEF57DA, 0x7A389D10354BD271},
    {0x07A1133E4A0B2686, 0x0248D43806F67172, 0x868EBB51CAB4599A},
    {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x7359B2163E4EDC58},
    {0xFEDCBA9876543210, 0x0123456789ABCDEF, 0xED39D950FA74BCC4},
};

TEST(DesTest, PublishedKnownAnswers) {
  for (const KnownAnswer& answer : kKnownAnswers) {
    SCOPED_TRACE(::testing::Message() << std::hex << "key " << answer.key << " plain " << answer.plain);
    Des des(answer.key);
    EXPECT_EQ(des.Encrypt(answer.plain), answer.cipher);
    EXPECT_EQ(des.Decrypt(answer.cipher), answer.plain);
  }
}

TEST(DesTest, ParityBitsOfTheKeyPlayNoPart) {
  const uint64_t plain = 0x4E6F772069732074;
  // The mask flips the lowest bit of each key byte, giving 0022446688AACCEE, and the result must
  // still be that of the first known answer.
  EXPECT_EQ(Des(0x0123456789ABCDEF ^ 0x0101010101010101).Encrypt(plain), 0x3FA40E8A984D4815u);
}

TEST(DesTest, BlocksAreBigEndian) {
  const unsigned char bytes[8] = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
  EXPECT_EQ(LoadBlock(bytes), 0x4E6F772069732074u);
  unsigned char stored[8] = {};
  StoreBlock(0x4E6F772069732074, stored);
  // The highest byte, 0x4E or "N", has to come first in memory, whatever the byte order of the
  // machine.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), 8), "Now is t");
}

#ifndef _WIN32
std::string Hex(uint64_t value) {
  // Sixteen digits and the terminating zero. Leading zeros are kept, so a key with small first
  // bytes still has its full length on the command line.
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
  return text;
}

// The blocks as OpenSSL's DES-ECB encrypts them under `key`, read back as
// 64-bit numbers; empty when the program fails.
std::vector<uint64_t> OpenSslEncrypt(uint64_t key, const std::vector<uint64_t>& blocks,
                                     const testing::TempDir& dir) {
  std::string plain;
  for (uint64_t block : blocks) {
    unsigned char bytes[8];
    StoreBlock(block, bytes);
    plain.append(reinterpret_cast<char*>(bytes), 8);
  }
  std::string in = dir.Write("plain.bin", plain);
  std::string out = dir.File("cipher.bin");
  // Without -nopad openssl would add a block of padding, and 40 blocks would come back as 41. DES
  // sits in the legacy provider, and once a provider is named the default one is no longer loaded
  // by itself, so both are given.
  std::string command = "openssl enc -des-ecb -nopad -K " + Hex(key) + " -provider legacy -provider default -in '" +
                        in + "' -out '" + out + "'";
  std::vector<uint64_t> cipher;
  if (std::system(command.c_str()) != 0) return cipher;
  std::string bytes = testing::ReadBytes(out);
  // Takes whole blocks only: 320 bytes give 40 numbers, and a shorter rest at the end is not read.
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    cipher.push_back(LoadBlock(reinterpret_cast<const unsigned char*>(bytes.data() + at)));
  }
  return cipher;
}

// A second, independent implementation: a bit order that is wrong in the
// same way in both the tables and the tests cannot pass here.
TEST(DesTest, AgreesWithOpenSslOnRandomBlocks) {
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  testing::TempDir dir;
  // The fixed seed gives the same keys and blocks in every run, so a failure can be repeated.
  std::mt19937_64 random(20090806);
  for (int k = 0; k < 8; ++k) {
    const uint64_t key = random();
    std::vector<uint64_t> blocks(40);
    for (uint64_t& block : blocks) block = random();
    std::vector<uint64_t> expected = OpenSslEncrypt(key, blocks, dir);
    // Must stop the test here, because the loop below reads expected at every index of blocks, and
    // a failed command leaves it empty.
    ASSERT_EQ(expected.size(), blocks.size()) << "openssl failed for key " << Hex(key);
    Des des(key);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(Hex(des.Encrypt(blocks[i])), Hex(expected[i])) << "key " << Hex(key) << " block " << Hex(blocks[i]);
      EXPECT_EQ(des.Decrypt(expected[i]), blocks[i]);
    }
  }
}
#endif

}  // namespace
}  // namespace brixa
