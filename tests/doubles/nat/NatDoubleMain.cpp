// vexo-nat-double: the NAT-test server for tests on loopback addresses: the STUN port (answers
// from two addresses and two ports) and the channel-reservation port, with fault switches.
// Usage: vexo-nat-double [--ip 127.0.0.1] [--ip2 127.0.0.2] [--stun-port 3478] [--alt-port 3479]
//        [--reserve-port 5151] [--reserve-mode ready|busy|silent|garbage] [--drop 1,2,3,10,20]
//        [--unbindable-mapped] [--i2-port-shift N] [--bad-trailer] [--no-changed]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doubles/nat/ReservationDouble.h"
#include "doubles/nat/StunDouble.h"

namespace {

uint32_t DropMask(const std::string& list) {
  uint32_t mask = 0;
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t comma = list.find(',', pos);
    const int n = std::atoi(list.substr(pos, comma - pos).c_str());
    if (n == 1) mask |= vexo_double::CStunDouble::kDropI;
    else if (n == 2) mask |= vexo_double::CStunDouble::kDropII;
    else if (n == 3) mask |= vexo_double::CStunDouble::kDropIII;
    else if (n == 10) mask |= vexo_double::CStunDouble::kDropI2;
    else if (n == 20) mask |= vexo_double::CStunDouble::kDropRelease;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return mask;
}

}  // namespace

int main(int argc, char** argv) {
  using vexo_double::CReservationDouble;
  vexo_double::StunDoubleConfig cfg;
  vexo_double::StunPolicy policy;
  uint16_t reservePort = 5151;
  CReservationDouble::Mode mode = CReservationDouble::Mode::kReady;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vexo-nat-double: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--ip") cfg.ip = next();
    else if (a == "--ip2") cfg.ip2 = next();
    else if (a == "--stun-port") cfg.port = static_cast<uint16_t>(std::atoi(next().c_str()));
    else if (a == "--alt-port") cfg.port2 = static_cast<uint16_t>(std::atoi(next().c_str()));
    else if (a == "--reserve-port") reservePort = static_cast<uint16_t>(std::atoi(next().c_str()));
    else if (a == "--drop") policy.dropMask = DropMask(next());
    else if (a == "--unbindable-mapped") policy.bUnbindableMapped = true;
    else if (a == "--i2-port-shift") policy.nI2PortShift = std::atoi(next().c_str());
    else if (a == "--bad-trailer") policy.bBadTrailer = true;
    else if (a == "--no-changed") policy.bNoChangedAddress = true;
    else if (a == "--reserve-mode") {
      const std::string m = next();
      if (m == "ready") mode = CReservationDouble::Mode::kReady;
      else if (m == "busy") mode = CReservationDouble::Mode::kBusy;
      else if (m == "silent") mode = CReservationDouble::Mode::kSilent;
      else if (m == "garbage") mode = CReservationDouble::Mode::kGarbage;
      else {
        std::fprintf(stderr, "vexo-nat-double: unknown mode %s\n", m.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "vexo-nat-double: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if ((vexo_double::ParseIp(cfg.ip) >> 24) != 127 || (vexo_double::ParseIp(cfg.ip2) >> 24) != 127) {
    std::fprintf(stderr, "vexo-nat-double: --ip and --ip2 must be 127.x.y.z addresses\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  vexo_double::CStunDouble stun(cfg);
  stun.SetPolicy(policy);
  CReservationDouble reserve(cfg.ip, reservePort);
  reserve.SetMode(mode);
  if (!stun.Start() || !reserve.Start()) return 1;
  std::fprintf(stderr, "vexo-nat-double: STUN on %s/%s ports %u/%u, reservation on %s:%u\n", cfg.ip.c_str(),
               cfg.ip2.c_str(), cfg.port, cfg.port2, cfg.ip.c_str(), reservePort);
  int sig = 0;
  sigwait(&set, &sig);
  stun.Stop();
  reserve.Stop();
  return 0;
}
