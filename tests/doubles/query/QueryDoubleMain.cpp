// vexo-query-double: a query and registration server for tests on a loopback address.
// Usage: vexo-query-double --ip 127.0.0.K [--port 1865]... [--fallback-port 80]
//        [--trackers a|b|c] [--first-uid N] [--drop-udp] [--refuse-tcp] [--refuse-fallback]
//        [--garble] [--silent]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "doubles/query/QueryDouble.h"

int main(int argc, char** argv) {
  using vexo_double::CQueryDouble;
  vexo_double::QueryDoubleConfig cfg;
  bool portsGiven = false, dropUdp = false, refuseTcp = false, refuseFallback = false, garble = false, silent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vexo-query-double: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--ip") cfg.ip = next();
    else if (a == "--port") {
      if (!portsGiven) cfg.ports.clear();
      portsGiven = true;
      cfg.ports.push_back(static_cast<uint16_t>(std::atoi(next().c_str())));
    } else if (a == "--fallback-port") cfg.fallbackPort = static_cast<uint16_t>(std::atoi(next().c_str()));
    else if (a == "--first-uid") cfg.firstUid = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--trackers") {
      const std::string v = next();
      size_t start = 0;
      while (start <= v.size()) {
        const size_t bar = v.find('|', start);
        const std::string s = v.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!s.empty()) {
          cfg.lists[0].push_back(s);
          cfg.lists[2].push_back(s);
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
    } else if (a == "--drop-udp") dropUdp = true;
    else if (a == "--refuse-tcp") refuseTcp = true;
    else if (a == "--refuse-fallback") refuseFallback = true;
    else if (a == "--garble") garble = true;
    else if (a == "--silent") silent = true;
    else {
      std::fprintf(stderr, "vexo-query-double: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if ((vexo_double::ParseIp(cfg.ip) >> 24) != 127) {
    std::fprintf(stderr, "vexo-query-double: --ip must be a 127.x.y.z address\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  CQueryDouble server(cfg);
  server.m_bDropUdp.store(dropUdp);
  server.m_bGarble.store(garble);
  server.m_bSilent.store(silent);
  if (!server.Start()) return 1;
  server.SetTcpRefused(CQueryDouble::kTagMain, refuseTcp);
  server.SetTcpRefused(CQueryDouble::kTagFallback, refuseFallback);
  std::fprintf(stderr, "vexo-query-double: listening on %s\n", cfg.ip.c_str());
  int sig = 0;
  sigwait(&set, &sig);
  server.Stop();
  return 0;
}
