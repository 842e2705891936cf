// How long after a seek to the middle of a film its first 512 KiB there are readable, when the
// only seed holds the fetcher to a tight upload budget. One seed and one fetcher on the simulated
// network in virtual time (tests/simulation): reliable-UDP streams over paths with a one-way delay
// and loss, every engine thread on one clock, so a run repeats for its seed and the figures are
// virtual milliseconds. The reader opens the film (its first 512 KiB), then seeks to the middle
// and reads on there as a player does, asking again every 10 ms for what is not there yet. The
// bytes read are checked against the film.
//
// Usage: vexo-seek-latency [--seed N] [--film-mib M] [--budget-kbps K] [--loss P] [--delay-ms D]
// Prints one line: seed, the virtual ms to the first 512 KiB at the start and after the seek,
// whether the bytes were right, and the wall seconds of the run. Exit status 1 when a read
// failed or the bytes were wrong.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/peer/PeerSet.h"
#include "engine/peer/Person.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/session/FileSession.h"
#include "simulation/SimSwarm.h"

namespace {

constexpr uint64_t kReadBytes = 512 * 1024;

struct OPTIONS {
  uint64_t seed = 1;
  uint64_t filmMiB = 200;
  uint32_t budgetKBps = 32;
  double loss = 0.005;
  uint32_t delayMs = 20;
};

bool ParseArgs(int argc, char** argv, OPTIONS& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--seed") o.seed = std::strtoull(v, nullptr, 10);
    else if (k == "--film-mib") o.filmMiB = std::strtoull(v, nullptr, 10);
    else if (k == "--budget-kbps") o.budgetKBps = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    else if (k == "--loss") o.loss = std::strtod(v, nullptr);
    else if (k == "--delay-ms") o.delayMs = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    else return false;
  }
  return argc % 2 == 1 && o.filmMiB >= 2;
}

std::string ReadRange(const std::string& path, uint64_t at, uint64_t n) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  std::string s(n, '\0');
  f.read(s.data(), static_cast<std::streamsize>(n));
  return s;
}

// The seed's sending to each of its peers is held to kbps (as a peer's message 23 asks). Called
// by the clock's driver, while every engine thread waits.
void HoldSeedToBudget(vexo_sim::SimPeer& seed, const std::string& hash, uint32_t kbps) {
  auto* film = dynamic_cast<CFileSession*>(seed.engine->Context().Films().FindFileSession(hash.c_str()));
  CPeerSet* set = film ? film->GetPeerSet() : nullptr;
  if (!set) return;
  for (CPerson* p : set->Persons())
    if (p->GetPeerLimitKBps() != kbps) p->SetPeerLimitKBps(kbps);
}

}  // namespace

int main(int argc, char** argv) {
  OPTIONS o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr, "usage: %s [--seed N] [--film-mib M] [--budget-kbps K] [--loss P] [--delay-ms D]\n", argv[0]);
    return 2;
  }
  const auto wall0 = std::chrono::steady_clock::now();
  UdxSimPathParams paths = vexo_sim::LossyPaths(o.loss, o.delayMs);
  vexo_sim::CSimSwarm swarm(o.seed, paths);
  const std::string film = swarm.Dir() + "/film.bin";
  vexo_sim::WriteFilm(film, static_cast<size_t>(o.filmMiB) << 20, 7);
  std::string hash;
  uint64_t size = 0;
  vexo_sim::SimPeer* seed = swarm.StartSeed(film, hash, size);
  if (!seed) return 1;
  vexo_sim::SimPeer& f = swarm.AddPeer("fetcher", "10.1.0.2", 6000);
  if (!swarm.Start(f) || !swarm.Fetch(f, hash, size)) {
    std::fprintf(stderr, "seek: the fetcher did not start\n");
    return 1;
  }

  // A player's reads from pos: what is not there yet it asks for again at the next look.
  std::vector<unsigned char> buf(65536);
  std::string read;
  uint64_t pos = 0;
  auto readOn = [&] {
    HoldSeedToBudget(*seed, hash, o.budgetKBps);
    while (read.size() < kReadBytes) {
      const int n = f.session->ReadFile(buf.data(), static_cast<int>(buf.size()));
      if (n <= 0) {
        f.session->SetFilePointer(pos);
        return false;
      }
      read.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
      pos += static_cast<uint64_t>(n);
    }
    return true;
  };
  constexpr uint64_t kLookMs = 10, kGiveUpMs = 3600000;
  uint64_t t0 = swarm.Now();
  f.session->SetFilePointer(0);
  const bool startOk = swarm.RunUntil(readOn, kGiveUpMs, kLookMs);
  const uint64_t startMs = swarm.Now() - t0;
  const bool startRight = startOk && read == ReadRange(film, 0, kReadBytes);

  const uint64_t middle = size / 2;
  pos = middle;
  read.clear();
  t0 = swarm.Now();
  f.session->SetFilePointer(pos);
  const bool seekOk = swarm.RunUntil(readOn, kGiveUpMs, kLookMs);
  const uint64_t seekMs = swarm.Now() - t0;
  const bool seekRight = seekOk && read == ReadRange(film, middle, kReadBytes);

  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::printf("seed %llu film_mib %llu budget_kbps %u start_ms %llu seek_ms %llu ok %d wall_s %.1f\n",
              static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(o.filmMiB), o.budgetKBps,
              static_cast<unsigned long long>(startMs), static_cast<unsigned long long>(seekMs),
              startRight && seekRight ? 1 : 0, wall);
  std::fflush(stdout);
  return startRight && seekRight ? 0 : 1;
}
