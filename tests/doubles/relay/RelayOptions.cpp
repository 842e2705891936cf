#include "relay/RelayOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseDouble(const char* s, double lo, double hi, double& out) {
  if (!s || !*s) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseUnsigned(const char* s, uint64_t hi, uint64_t& out) {
  if (!s || !*s || *s == '-' || *s == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (errno != 0 || *end != '\0' || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

bool ParseHostPort(const std::string& text, sockaddr_in& out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string host = text.substr(0, colon);
  uint64_t port = 0;
  if (!ParseUnsigned(text.c_str() + colon + 1, 65535, port)) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
  a.sin_port = htons(static_cast<uint16_t>(port));
  out = a;
  return true;
}

const char* RelayUsage() {
  return "usage: vexo-relay --listen 127.0.0.K:PORT --target 127.0.0.K:PORT [options]\n"
         "  --seed N            random seed (default 1)\n"
         "  --loss P            independent loss probability, 0..1\n"
         "  --burst-enter P     probability per datagram of entering a loss burst\n"
         "  --burst-exit P      probability per datagram of leaving it (default 0.25)\n"
         "  --burst-loss P      loss probability inside a burst (default 1)\n"
         "  --delay MS          one-way delay\n"
         "  --jitter MS         extra delay, uniform in 0..MS\n"
         "  --reorder P         probability of holding a datagram back\n"
         "  --reorder-delay MS  how long it is held back\n"
         "  --duplicate P       probability of a second copy\n"
         "  --bandwidth BPS     bytes per second per direction (0: unlimited)\n"
         "  --queue BYTES       queue limit under a bandwidth cap\n"
         "  --duration S        stop after S seconds (default: until interrupted)\n"
         "Impairments apply to both directions. Only 127.0.0.0/8 addresses are accepted.\n";
}

bool ParseRelayOptions(int argc, const char* const* argv, RelayOptions& out, std::string& err) {
  RelayOptions o;
  bool haveListen = false, haveTarget = false;
  UdxSimPathParams& p = o.cfg.toTarget;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i] ? argv[i] : "";
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    if (i + 1 >= argc || argv[i + 1] == nullptr) {
      err = "missing value for " + name;
      return false;
    }
    const char* v = argv[++i];
    uint64_t u = 0;
    double d = 0;
    bool ok = true;
    if (name == "--listen") {
      ok = ParseHostPort(v, o.cfg.listen) && CUdpRelay::IsLoopback(o.cfg.listen);
      haveListen = ok;
    } else if (name == "--target") {
      ok = ParseHostPort(v, o.cfg.target) && CUdpRelay::IsLoopback(o.cfg.target) && o.cfg.target.sin_port != 0;
      haveTarget = ok;
    } else if (name == "--seed") {
      ok = ParseUnsigned(v, UINT64_MAX, u);
      o.cfg.seed = u;
    } else if (name == "--loss") {
      ok = ParseDouble(v, 0, 1, p.lossRate);
    } else if (name == "--burst-enter") {
      ok = ParseDouble(v, 0, 1, p.burstEnter);
    } else if (name == "--burst-exit") {
      ok = ParseDouble(v, 0, 1, p.burstExit);
    } else if (name == "--burst-loss") {
      ok = ParseDouble(v, 0, 1, p.burstLossRate);
    } else if (name == "--delay") {
      ok = ParseUnsigned(v, 600000, u);
      p.delayMs = static_cast<uint32_t>(u);
    } else if (name == "--jitter") {
      ok = ParseUnsigned(v, 600000, u);
      p.jitterMs = static_cast<uint32_t>(u);
    } else if (name == "--reorder") {
      ok = ParseDouble(v, 0, 1, p.reorderRate);
    } else if (name == "--reorder-delay") {
      ok = ParseUnsigned(v, 600000, u);
      p.reorderDelayMs = static_cast<uint32_t>(u);
    } else if (name == "--duplicate") {
      ok = ParseDouble(v, 0, 1, p.duplicateRate);
    } else if (name == "--bandwidth") {
      ok = ParseUnsigned(v, 1ull << 40, u);
      p.bandwidthBps = u;
    } else if (name == "--queue") {
      ok = ParseUnsigned(v, 1u << 30, u);
      p.queueBytes = static_cast<uint32_t>(u);
    } else if (name == "--duration") {
      ok = ParseDouble(v, 0, 86400 * 365.0, d);
      o.durationSec = d;
    } else {
      err = "unknown option " + name;
      return false;
    }
    if (!ok) {
      err = "bad value for " + name + ": " + v;
      return false;
    }
  }
  if (!o.help && (!haveListen || !haveTarget)) {
    err = "--listen and --target (loopback addresses) are required";
    return false;
  }
  o.cfg.toClient = o.cfg.toTarget;
  out = o;
  return true;
}
