// Replay driver for fuzz targets when libFuzzer is not available (g++ builds).
// Usage: PROGRAM TARGET CORPUS_DIR. Runs the named target (one of those compiled into this
// program) over every file of the corpus folder, then over seeded mutations of them (bit flips,
// truncation, splices, random bytes), so every ctest run exercises each parser with a few
// thousand hostile inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "fuzz/ReplayRegistry.h"

namespace {

using Bytes = std::vector<uint8_t>;

vexo_fuzz::Entry gEntry = nullptr;

void RunOne(const Bytes& in) {
  // Copy into an exactly sized heap block so ASan sees reads past the end.
  uint8_t* p = in.empty() ? nullptr : static_cast<uint8_t*>(std::malloc(in.size()));
  if (p) std::copy(in.begin(), in.end(), p);
  gEntry(p, in.size());
  std::free(p);
}

Bytes Mutate(const Bytes& base, std::mt19937& rng, const std::vector<Bytes>& corpus) {
  Bytes b = base;
  const int ops = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < ops; ++i) {
    switch (rng() % 7) {
      case 0:  // flip a bit
        if (!b.empty()) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // set an interesting byte
        if (!b.empty()) {
          static const uint8_t kInteresting[] = {0, 1, 0x7f, 0x80, 0xff, '/', '.', '|', '=', '%', '\n', ' '};
          b[rng() % b.size()] = kInteresting[rng() % sizeof(kInteresting)];
        }
        break;
      case 2:  // truncate
        if (!b.empty()) b.resize(rng() % b.size());
        break;
      case 3:  // insert random bytes
      {
        const size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
        const size_t n = 1 + rng() % 16;
        Bytes ins(n);
        for (auto& c : ins) c = static_cast<uint8_t>(rng());
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), ins.begin(), ins.end());
      } break;
      case 4:  // splice with another corpus entry
        if (!corpus.empty()) {
          const Bytes& o = corpus[rng() % corpus.size()];
          if (!o.empty()) {
            const size_t from = rng() % o.size();
            const size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), o.begin() + static_cast<std::ptrdiff_t>(from),
                     o.end());
          }
        }
        break;
      case 5:  // overwrite a 32-bit word with an extreme value
        if (b.size() >= 4) {
          static const uint32_t kWords[] = {0, 0xffffffffu, 0x7fffffffu, 0x80000000u, 0xffffu, 0x10000u};
          const uint32_t w = kWords[rng() % 6];
          const size_t at = rng() % (b.size() - 3);
          for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(w >> (8 * k));
        }
        break;
      default:  // duplicate a run
        if (!b.empty() && b.size() < 65536) {
          const size_t from = rng() % b.size();
          const size_t n = std::min<size_t>(b.size() - from, 1 + rng() % 64);
          Bytes run(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(from), run.begin(), run.end());
        }
        break;
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const auto& entries = vexo_fuzz::Entries();
  const auto found = argc > 1 ? entries.find(argv[1]) : entries.end();
  if (found == entries.end()) {
    std::fprintf(stderr, "usage: %s TARGET [CORPUS_DIR]; targets:", argv[0]);
    for (const auto& [name, entry] : entries) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  gEntry = found->second;
  std::vector<Bytes> corpus;
  if (argc > 2 && std::filesystem::is_directory(argv[2])) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[2])) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  for (const auto& c : corpus) RunOne(c);
  RunOne(Bytes{});

  long iterations = 20000;
  if (const char* s = std::getenv("VEXO_FUZZ_ITERATIONS")) iterations = std::strtol(s, nullptr, 10);
  std::mt19937 rng(12345);
  for (long i = 0; i < iterations; ++i) {
    Bytes in;
    if (!corpus.empty() && rng() % 8 != 0) {
      in = Mutate(corpus[rng() % corpus.size()], rng, corpus);
    } else {
      in.resize(rng() % 512);
      for (auto& c : in) c = static_cast<uint8_t>(rng());
    }
    RunOne(in);
  }
  std::printf("%s: replayed %zu corpus inputs and %ld mutations\n", argv[1], corpus.size(), iterations);
  return 0;
}
