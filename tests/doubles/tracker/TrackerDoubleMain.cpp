// vexo-tracker-double: a tracker for tests on a loopback address, with fault switches.
// Usage: vexo-tracker-double --ip 127.0.0.K [--port 8080] [--fallback-port 80] [--drop-udp]
//        [--refuse-tcp] [--refuse-fallback] [--garble] [--silent] [--relay-mode N]
//        [--keepalive S] [--offline S] [--mini S] [--offset-form]
//        [--seed HASHHEX,PEERHEX,IP,PORT]...
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doubles/tracker/TrackerDouble.h"

namespace {

bool HexBytes(const std::string& hex, uint8_t* out, size_t n) {
  if (hex.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    char* end = nullptr;
    const std::string byte = hex.substr(2 * i, 2);
    out[i] = static_cast<uint8_t>(std::strtoul(byte.c_str(), &end, 16));
    if (*end) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using vexo_double::CTrackerDouble;
  vexo_double::TrackerDoubleConfig cfg;
  bool dropUdp = false, refuseTcp = false, refuseFallback = false, garble = false, silent = false;
  struct Seed {
    uint8_t hash[20];
    ZrsPeerRecord peer;
  };
  std::vector<Seed> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vexo-tracker-double: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--ip") cfg.ip = next();
    else if (a == "--port") cfg.port = static_cast<uint16_t>(std::atoi(next().c_str()));
    else if (a == "--fallback-port") cfg.fallbackPort = static_cast<uint16_t>(std::atoi(next().c_str()));
    else if (a == "--relay-mode") cfg.relayMode = static_cast<uint32_t>(std::atoi(next().c_str()));
    else if (a == "--keepalive") cfg.keepAliveInterval = static_cast<uint32_t>(std::atoi(next().c_str()));
    else if (a == "--offline") cfg.offlineTimeout = static_cast<uint32_t>(std::atoi(next().c_str()));
    else if (a == "--mini") cfg.miniInterval = static_cast<uint32_t>(std::atoi(next().c_str()));
    else if (a == "--offset-form") cfg.offsetForm = true;
    else if (a == "--drop-udp") dropUdp = true;
    else if (a == "--refuse-tcp") refuseTcp = true;
    else if (a == "--refuse-fallback") refuseFallback = true;
    else if (a == "--garble") garble = true;
    else if (a == "--silent") silent = true;
    else if (a == "--seed") {
      // HASHHEX,PEERHEX,IP,PORT
      const std::string v = next();
      Seed s;
      char hash[41] = {}, peer[41] = {}, ip[32] = {};
      unsigned port = 0;
      if (std::sscanf(v.c_str(), "%40[0-9a-fA-F],%40[0-9a-fA-F],%31[0-9.],%u", hash, peer, ip, &port) != 4 ||
          !HexBytes(hash, s.hash, 20) || !HexBytes(peer, s.peer.peerId, 20) || port > 65535) {
        std::fprintf(stderr, "vexo-tracker-double: bad --seed %s\n", v.c_str());
        return 2;
      }
      s.peer.natType = 1;
      s.peer.external = ZrsAddr{vexo_double::ParseIp(ip), static_cast<uint16_t>(port)};
      s.peer.local = s.peer.external;
      seeds.push_back(s);
    } else {
      std::fprintf(stderr, "vexo-tracker-double: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!vexo_double::ParseIp(cfg.ip) || (vexo_double::ParseIp(cfg.ip) >> 24) != 127) {
    std::fprintf(stderr, "vexo-tracker-double: --ip must be a 127.x.y.z address\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  CTrackerDouble tracker(cfg);
  for (const Seed& s : seeds) tracker.AddSeed(s.hash, s.peer);
  tracker.m_bDropUdp.store(dropUdp);
  tracker.m_bGarble.store(garble);
  tracker.m_bSilent.store(silent);
  if (!tracker.Start()) return 1;
  tracker.SetTcpRefused(CTrackerDouble::kTagMain, refuseTcp);
  tracker.SetTcpRefused(CTrackerDouble::kTagFallback, refuseFallback);
  std::fprintf(stderr, "vexo-tracker-double: listening on %s:%u (fallback %u)\n", cfg.ip.c_str(), cfg.port,
               cfg.fallbackPort);
  int sig = 0;
  sigwait(&set, &sig);
  tracker.Stop();
  return 0;
}
