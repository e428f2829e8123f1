// The DES block cipher of FIPS 46-3, with the standard's tables and bit
// order. A block or key is held as a 64-bit number whose most significant
// bit is the standard's bit 1, the high bit of the first byte; the lowest
// bit of every key byte (the parity bit) is ignored.
//
// A Des object is immutable after construction and may be used from any
// thread.
#ifndef BRIXA_CONFIG_DES_H_
#define BRIXA_CONFIG_DES_H_

#include <cstdint>

namespace brixa {

class Des {
 public:
  explicit Des(uint64_t key);

  uint64_t Encrypt(uint64_t block) const;
  uint64_t Decrypt(uint64_t block) const;

 private:
  uint64_t Crypt(uint64_t block, bool decrypt) const;

  uint64_t subkeys_[16];  // 48-bit round keys, round 1 first
};

// Eight bytes in big-endian order as a block, and back.
uint64_t LoadBlock(const unsigned char* bytes);
void StoreBlock(uint64_t block, unsigned char* bytes);

}  // namespace brixa

#endif  // BRIXA_CONFIG_DES_H_
