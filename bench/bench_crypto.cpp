// Throughput of the hot crypto paths: IDEA over transport-sized packets (head-key scheme,
// key schedule per packet) and over a 256 KiB block, SHA-1 of a block, CRC-32, hash text.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/CRC32.h"
#include "crypto/HashText.h"
#include "crypto/IdeaChain.h"
#include "crypto/SHA1Wrapper.h"
#include "crypto/ZrIdea.h"

namespace {

// Times each cipher, digest, checksum and text conversion over a fixed byte pattern, and all but
// the hash text loop report bytes per second. The pattern is i * 131 + 7 cut to a byte (7, 138,
// 13, ...), so every run sees the same input. Inputs are built before the timed loop and never
// refilled, so a call that writes into its buffer leaves its output as the next iteration's input.
// DoNotOptimize keeps the compiler from dropping work whose result nobody reads.
std::vector<unsigned char> Data(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
  return v;
}

void BM_IdeaHeadKeyPacket(benchmark::State& st) {
  auto pkt = Data(static_cast<size_t>(st.range(0)));
  for (auto _ : st) {
    CZrIdea::Idea_Encrypto_UseHeadKey(pkt.data(), static_cast<int>(pkt.size()), 2);
    benchmark::DoNotOptimize(pkt.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_IdeaHeadKeyPacket)->Arg(64)->Arg(1400);

void BM_IdeaDecodePacket(benchmark::State& st) {
  auto pkt = Data(1400);
  CZrIdea k;
  // Set once before the loop, so key setup stays out of the per-packet figure, unlike in the
  // head-key benchmark.
  k.SetDefaultKey();
  for (auto _ : st) {
    // The packet was never encrypted: only the speed counts here, not the decoded bytes.
    k.Idea_Decrypto(pkt.data(), static_cast<int>(pkt.size()));
    benchmark::DoNotOptimize(pkt.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 1400);
}
BENCHMARK(BM_IdeaDecodePacket);

void BM_IdeaEncodeBlock(benchmark::State& st) {
  auto blk = Data(262144);
  CZrIdea k;
  k.SetDefaultKey();
  for (auto _ : st) {
    k.Idea_Encrypto(blk.data(), static_cast<int>(blk.size()));
    benchmark::DoNotOptimize(blk.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 262144);
}
BENCHMARK(BM_IdeaEncodeBlock);

void BM_Sha1Block(benchmark::State& st) {
  auto blk = Data(262144);
  SHA1_V h;
  for (auto _ : st) {
    // A new hasher per iteration keeps each digest to exactly one block; its construction and
    // Finish are part of the measured time.
    CSHA1Wrapper s;
    s.Add(blk.data(), blk.size());
    s.Finish();
    s.GetHash(h);
    benchmark::DoNotOptimize(h);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 262144);
}
BENCHMARK(BM_Sha1Block);

void BM_Crc32(benchmark::State& st) {
  auto blk = Data(65536);
  const CCRC32 crc;
  for (auto _ : st) benchmark::DoNotOptimize(crc.Get_CRC(blk.data(), blk.size()));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 65536);
}
BENCHMARK(BM_Crc32);

void BM_HashTextRoundTrip(benchmark::State& st) {
  auto h = Data(20);
  char text[kHashTextBufLen];
  unsigned char back[20];
  for (auto _ : st) {
    HashToString(h.data(), text);
    benchmark::DoNotOptimize(HashFromString(text, back));
  }
}
BENCHMARK(BM_HashTextRoundTrip);

}  // namespace
