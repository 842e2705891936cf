// vexo-nat-double: the NAT-test server for tests on loopback addresses: the STUN port (answers
// from two addresses and two ports) and the channel-reservation port, with fault switches.
// Usage: vexo-nat-double [--ip 127.0.0.1] [--ip2 127.0.0.2] [--stun-port 3478] [--alt-port 3479]
//        [--reserve-port 5151] [--reserve-mode ready|busy|silent|garbage] [--drop 1,2,3,10,20]
//        [--unbindable-mapped] [--i2-port-shift N] [--bad-trailer] [--no-changed]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doubles/common/DoubleOptions.h"
#include "doubles/nat/ReservationDouble.h"
#include "doubles/nat/StunDouble.h"

namespace {

// Turns the --drop list into StunPolicy's mask. "1,3,20" sets kDropI (1), kDropIII (4) and
// kDropRelease (16), so the result is 21. An empty list gives 0, and a number outside the five
// known tests sets no bit.
uint32_t DropMask(const std::string& list) {
  uint32_t mask = 0;
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t comma = list.find(',', pos);
    // For the last item comma is npos, and npos - pos is a huge count that substr cuts at the end
    // of the string. atoi gives 0 for text that is no number, and 0 matches no test.
    const int n = std::atoi(list.substr(pos, comma - pos).c_str());
    if (n == 1) mask |= vexo_double::CStunDouble::kDropI;
    else if (n == 2) mask |= vexo_double::CStunDouble::kDropII;
    else if (n == 3) mask |= vexo_double::CStunDouble::kDropIII;
    else if (n == 10) mask |= vexo_double::CStunDouble::kDropI2;
    else if (n == 20) mask |= vexo_double::CStunDouble::kDropRelease;
    // npos + 1 would wrap to 0 and start the list over without end, so the last item has to leave
    // the loop here.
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
  vexo_double::DoubleArgs args("vexo-nat-double", argc, argv);
  // Options may come in whatever order, and a repeated one replaces the earlier value: "--drop 1
  // --drop 2" leaves mask 2, because the mask is assigned and not merged.
  while (args.Next()) {
    if (args.Is("--ip")) cfg.ip = args.Value();
    else if (args.Is("--ip2")) cfg.ip2 = args.Value();
    else if (args.Is("--stun-port")) cfg.port = static_cast<uint16_t>(args.Number());
    else if (args.Is("--alt-port")) cfg.port2 = static_cast<uint16_t>(args.Number());
    else if (args.Is("--reserve-port")) reservePort = static_cast<uint16_t>(args.Number());
    else if (args.Is("--drop")) policy.dropMask = DropMask(args.Value());
    else if (args.Is("--unbindable-mapped")) policy.bUnbindableMapped = true;
    else if (args.Is("--i2-port-shift")) policy.nI2PortShift = std::atoi(args.Value().c_str());
    else if (args.Is("--bad-trailer")) policy.bBadTrailer = true;
    else if (args.Is("--no-changed")) policy.bNoChangedAddress = true;
    else if (args.Is("--reserve-mode")) {
      const std::string m = args.Value();
      if (m == "ready") mode = CReservationDouble::Mode::kReady;
      else if (m == "busy") mode = CReservationDouble::Mode::kBusy;
      else if (m == "silent") mode = CReservationDouble::Mode::kSilent;
      else if (m == "garbage") mode = CReservationDouble::Mode::kGarbage;
      else return args.Fail("unknown mode " + m);
    } else {
      return args.Unknown();
    }
  }
  // Both addresses are checked before a server object exists. A refused address ends with status
  // 2, while a server that cannot start ends with status 1.
  if (!vexo_double::RequireLoopbackIp(args, cfg.ip) || !vexo_double::RequireLoopbackIp(args, cfg.ip2)) return 2;
  vexo_double::StopSignals stop;

  vexo_double::CStunDouble stun(cfg);
  // Set before Start, so that even the first datagram meets the chosen drops and faults. The same
  // holds for the reservation mode below.
  stun.SetPolicy(policy);
  CReservationDouble reserve(cfg.ip, reservePort);
  reserve.SetMode(mode);
  // The reservation port is opened only once all four STUN endpoints are up, since || stops at the
  // first failure.
  if (!stun.Start() || !reserve.Start()) return 1;
  std::fprintf(stderr, "vexo-nat-double: STUN on %s/%s ports %u/%u, reservation on %s:%u\n", cfg.ip.c_str(),
               cfg.ip2.c_str(), cfg.port, cfg.port2, cfg.ip.c_str(), reservePort);
  stop.Wait();
  stun.Stop();
  reserve.Stop();
  return 0;
}
