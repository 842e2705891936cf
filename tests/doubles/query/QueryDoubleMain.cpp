// vexo-query-double: a query and registration server for tests on a loopback address.
// Usage: vexo-query-double --ip 127.0.0.K [--port 1865]... [--fallback-port 80]
//        [--trackers a|b|c] [--first-uid N] [--drop-udp] [--refuse-tcp] [--refuse-fallback]
//        [--garble] [--silent]
#include <cstdio>
#include <string>

#include "doubles/common/DoubleOptions.h"
#include "doubles/query/QueryDouble.h"

int main(int argc, char** argv) {
  using vexo_double::CQueryDouble;
  vexo_double::QueryDoubleConfig cfg;
  vexo_double::FaultSwitches faults;
  bool portsGiven = false;
  vexo_double::DoubleArgs args("vexo-query-double", argc, argv);
  while (args.Next()) {
    // The fault switches get the first look at each option; one they take must not reach the chain
    // below, which would end at Unknown.
    if (faults.Take(args, true)) continue;
    if (args.Is("--ip")) cfg.ip = args.Value();
    else if (args.Is("--port")) {
      // The first --port drops the default pair 1863 and 1865, and later ones add to it: "--port
      // 1865 --port 1870" leaves exactly those two.
      if (!portsGiven) cfg.ports.clear();
      portsGiven = true;
      cfg.ports.push_back(static_cast<uint16_t>(args.Number()));
    } else if (args.Is("--fallback-port")) cfg.fallbackPort = static_cast<uint16_t>(args.Number());
    else if (args.Is("--first-uid")) cfg.firstUid = args.Number();
    else if (args.Is("--trackers")) {
      const std::string v = args.Value();
      size_t start = 0;
      // A bar at the end puts start at v.size(), where substr still gives a valid empty text.
      // Empty pieces are skipped, so "a||b|" yields a and b.
      while (start <= v.size()) {
        const size_t bar = v.find('|', start);
        const std::string s = v.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!s.empty()) {
          // Lists 0 and 2 get the same trackers and list 1 stays empty. With fewer than two
          // trackers the server answers in binary form.
          cfg.lists[0].push_back(s);
          cfg.lists[2].push_back(s);
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
    } else {
      return args.Unknown();
    }
  }
  if (!vexo_double::RequireLoopbackIp(args, cfg.ip)) return 2;
  vexo_double::StopSignals stop;
  CQueryDouble server(cfg);
  faults.ApplyBeforeStart(server);
  if (!server.Start()) return 1;
  // Comes after Start because these faults act on listeners, named by their tags.
  faults.ApplyAfterStart(server, CQueryDouble::kTagMain, CQueryDouble::kTagFallback);
  std::fprintf(stderr, "vexo-query-double: listening on %s\n", cfg.ip.c_str());
  stop.Wait();
  server.Stop();
  return 0;
}
