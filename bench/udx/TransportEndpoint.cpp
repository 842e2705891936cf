// vexo-transport-bench: one end of a benchmark transfer. Prints one line
// "RESULT stack=.. role=.. streams=.. bytes=.. seconds=.. ok=.." on standard output.
// Usage: vexo-transport-bench --stack vexo|udt|tcp --role send|recv --bind IP:PORT
//        [--peer IP:PORT] [--streams N] [--seconds S] [--cc cubic|bbr] [--window PACKETS] [--method 0|1|2]
#include "TransportEndpoint.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseAddr(const char* text, sockaddr_in& out) {
  std::string s(text);
  const size_t c = s.rfind(':');
  if (c == std::string::npos) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(std::atoi(s.c_str() + c + 1)));
  return inet_pton(AF_INET, s.substr(0, c).c_str(), &out.sin_addr) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  BenchOptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--stack") o.stack = v;
    else if (k == "--role") o.role = v;
    else if (k == "--bind") {
      if (!ParseAddr(v, o.bind)) return 2;
    } else if (k == "--peer") {
      if (!ParseAddr(v, o.peer)) return 2;
    } else if (k == "--streams") o.streams = std::atoi(v);
    else if (k == "--seconds") o.seconds = std::atof(v);
    else if (k == "--cc") o.congestion = v;
    else if (k == "--window") o.window = std::atoi(v);
    else if (k == "--method") o.method = std::atoi(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if ((o.role != "send" && o.role != "recv") || o.streams < 1 || o.streams > 64) return 2;
  BenchResult r;
  int rc = 2;
  if (o.stack == "vexo") rc = RunVexo(o, r);
  else if (o.stack == "udt") rc = RunUdt(o, r);
  else if (o.stack == "tcp") rc = RunTcp(o, r);
  std::printf("RESULT stack=%s role=%s streams=%d bytes=%llu seconds=%.6f ok=%d min_rtt_ms=%d rtt_ms=%d\n",
              o.stack.c_str(), o.role.c_str(), r.streams, static_cast<unsigned long long>(r.bytes), r.seconds,
              r.ok ? 1 : 0, r.minRttMs, r.rttMs);
  std::fflush(stdout);
  return rc;
}
