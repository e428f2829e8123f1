// The password cipher, both ways, as the bootstrap uses it (the configured
// password and the privileged account's), beside its core: the 16-byte block
// transform with the keys already derived.
#include <benchmark/benchmark.h>

#include "config/cipher.h"

namespace brixa::bench {
namespace {

constexpr char kKeyText[] = "brixa-demo";
constexpr char kPassword[] = "demo-query-pw";

void BM_EncryptPassword(benchmark::State& state) {
  char output[kCipherAreaSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncryptPassword(kKeyText, kPassword, output));
    benchmark::ClobberMemory();
  }
}

void BM_DecryptPassword(benchmark::State& state) {
  char cipher[kCipherAreaSize];
  EncryptPassword(kKeyText, kPassword, cipher);
  for (auto _ : state) {
    char output[kCipherAreaSize] = {};
    benchmark::DoNotOptimize(DecryptPassword(cipher, kKeyText, output));
    benchmark::ClobberMemory();
  }
}

void BM_BlockCipher16(benchmark::State& state) {
  const DesKeyPair keys = DeriveKey(kKeyText);
  Block16 block{};
  for (auto _ : state) {
    block = BlockCipher16(block, keys, CipherDirection::kEncrypt);
    benchmark::DoNotOptimize(block);
  }
}

BENCHMARK(BM_EncryptPassword);
BENCHMARK(BM_DecryptPassword);
BENCHMARK(BM_BlockCipher16);

}  // namespace
}  // namespace brixa::bench
