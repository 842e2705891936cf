// vexo-stats-double: a statistics sink for tests on a loopback address; prints each report.
// Usage: vexo-stats-double --ip 127.0.0.K [--port 5699] [--drop-udp] [--refuse-tcp] [--garble] [--silent]
#include <cstdio>
#include <string>

#include "doubles/common/DoubleOptions.h"
#include "doubles/stats/StatsDouble.h"

int main(int argc, char** argv) {
  using vexo_double::CStatsDouble;
  std::string ip = "127.0.0.1";
  uint16_t port = 5699;
  vexo_double::FaultSwitches faults;
  vexo_double::DoubleArgs args("vexo-stats-double", argc, argv);
  while (args.Next()) {
    if (faults.Take(args, false)) continue;
    if (args.Is("--ip")) ip = args.Value();
    else if (args.Is("--port")) port = static_cast<uint16_t>(args.Number());
    else return args.Unknown();
  }
  if (!vexo_double::RequireLoopbackIp(args, ip)) return 2;
  vexo_double::StopSignals stop;
  CStatsDouble sink(ip, port);
  faults.ApplyBeforeStart(sink);
  if (!sink.Start()) return 1;
  faults.ApplyAfterStart(sink, CStatsDouble::kTagMain, -1);
  std::fprintf(stderr, "vexo-stats-double: listening on %s:%u\n", ip.c_str(), port);
  // Prints each new report as it arrives, until SIGINT or SIGTERM.
  size_t shown = 0;
  while (!stop.WaitFor(50)) {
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
