// vexo-stats-double: a statistics sink for tests on a loopback address; prints each report.
// Usage: vexo-stats-double --ip 127.0.0.K [--port 5699] [--drop-udp] [--refuse-tcp] [--garble] [--silent]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "doubles/stats/StatsDouble.h"

int main(int argc, char** argv) {
  using vexo_double::CStatsDouble;
  std::string ip = "127.0.0.1";
  uint16_t port = 5699;
  bool dropUdp = false, refuseTcp = false, garble = false, silent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vexo-stats-double: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--ip") ip = next();
    else if (a == "--port") port = static_cast<uint16_t>(std::atoi(next().c_str()));
    else if (a == "--drop-udp") dropUdp = true;
    else if (a == "--refuse-tcp") refuseTcp = true;
    else if (a == "--garble") garble = true;
    else if (a == "--silent") silent = true;
    else {
      std::fprintf(stderr, "vexo-stats-double: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if ((vexo_double::ParseIp(ip) >> 24) != 127) {
    std::fprintf(stderr, "vexo-stats-double: --ip must be a 127.x.y.z address\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  CStatsDouble sink(ip, port);
  sink.m_bDropUdp.store(dropUdp);
  sink.m_bGarble.store(garble);
  sink.m_bSilent.store(silent);
  if (!sink.Start()) return 1;
  sink.SetTcpRefused(CStatsDouble::kTagMain, refuseTcp);
  std::fprintf(stderr, "vexo-stats-double: listening on %s:%u\n", ip.c_str(), port);
  // Prints each new report as it arrives, until SIGINT or SIGTERM.
  size_t shown = 0;
  const timespec step{0, 50 * 1000 * 1000};
  while (sigtimedwait(&set, nullptr, &step) < 0) {
    const auto reports = sink.GetReports();
    for (; shown < reports.size(); ++shown) {
      const auto& r = reports[shown];
      std::printf("report type %u, %zu bytes over %s:", r.type, r.payload.size(), r.transport ? "tcp" : "udp");
      for (uint8_t b : r.payload) std::printf(" %02x", b);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  sink.Stop();
  return 0;
}
