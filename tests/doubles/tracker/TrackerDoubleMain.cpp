// vexo-tracker-double: a tracker for tests on a loopback address, with fault switches.
// Usage: vexo-tracker-double --ip 127.0.0.K [--port 8080] [--fallback-port 80] [--drop-udp]
//        [--refuse-tcp] [--refuse-fallback] [--garble] [--silent] [--relay-mode N]
//        [--keepalive S] [--offline S] [--mini S] [--offset-form] [--announcer-nat N]
//        [--seed HASHHEX,PEERHEX,IP,PORT]... [--report UID,NAT,IP,PORT]... [--trace]
//        [--tracker-value1 N]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "doubles/common/DoubleOptions.h"
#include "doubles/tracker/TrackerDouble.h"

namespace {

// Each byte takes exactly two digits, so the length is checked first: with n = 20 a text of 39 or
// 41 digits is refused. "0aff" with n = 2 gives 0x0a, 0xff. On failure out may already be partly
// written, so callers must drop it.
bool HexBytes(const std::string& hex, uint8_t* out, size_t n) {
  if (hex.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    char* end = nullptr;
    const std::string byte = hex.substr(2 * i, 2);
    out[i] = static_cast<uint8_t>(std::strtoul(byte.c_str(), &end, 16));
    // The conversion stops at the first character that is not a hex digit, so end reaches the
    // closing zero only if the whole pair was used; "4g" stops at the g.
    if (*end) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using vexo_double::CTrackerDouble;
  vexo_double::TrackerDoubleConfig cfg;
  vexo_double::FaultSwitches faults;
  struct Seed {
    uint8_t hash[20];
    ZrsPeerRecord peer;
  };
  // Kept aside while parsing, because the tracker is built from cfg only after the last switch has
  // been read.
  std::vector<Seed> seeds;
  vexo_double::DoubleArgs args("vexo-tracker-double", argc, argv);
  while (args.Next()) {
    // The fault switches see each argument first; one they take must not reach the chain below,
    // which would end in Unknown.
    if (faults.Take(args, true)) continue;
    if (args.Is("--ip")) cfg.ip = args.Value();
    else if (args.Is("--port")) cfg.port = static_cast<uint16_t>(args.Number());
    else if (args.Is("--fallback-port")) cfg.fallbackPort = static_cast<uint16_t>(args.Number());
    else if (args.Is("--relay-mode")) cfg.relayMode = args.Number();
    else if (args.Is("--keepalive")) cfg.keepAliveInterval = args.Number();
    else if (args.Is("--offline")) cfg.offlineTimeout = args.Number();
    else if (args.Is("--mini")) cfg.miniInterval = args.Number();
    else if (args.Is("--offset-form")) cfg.offsetForm = true;
    else if (args.Is("--announcer-nat")) cfg.announcerNat = args.Number();
    else if (args.Is("--trace")) cfg.trace = true;
    else if (args.Is("--tracker-value1")) cfg.trackerValue1 = static_cast<uint32_t>(args.Number());
    else if (args.Is("--seed")) {
      // HASHHEX,PEERHEX,IP,PORT
      const std::string v = args.Value();
      Seed s;
      // Each buffer is one larger than its scan width (40 and 31), which leaves room for the
      // closing zero.
      char hash[41] = {}, peer[41] = {}, ip[32] = {};
      unsigned port = 0;
      // A hash of 41 digits leaves a digit where the comma is expected, so fewer than 4 fields are
      // read; one that is too short passes the scan and fails in HexBytes.
      if (std::sscanf(v.c_str(), "%40[0-9a-fA-F],%40[0-9a-fA-F],%31[0-9.],%u", hash, peer, ip, &port) != 4 ||
          !HexBytes(hash, s.hash, 20) || !HexBytes(peer, s.peer.peerId, 20) || port > 65535)
        return args.Fail("bad --seed " + v);
      // The switch carries neither a NAT type nor a local address, so a seed is listed with type 1
      // and the same address twice.
      s.peer.natType = 1;
      s.peer.external = ZrsAddr{vexo_double::ParseIp(ip), static_cast<uint16_t>(port)};
      s.peer.local = s.peer.external;
      seeds.push_back(s);
    } else if (args.Is("--report")) {
      // UID,NAT,IP,PORT: how the tracker reports that user to others and to itself.
      const std::string v = args.Value();
      unsigned uid = 0, nat = 0, port = 0;
      char ip[32] = {};
      if (std::sscanf(v.c_str(), "%u,%u,%31[0-9.],%u", &uid, &nat, ip, &port) != 4 || nat > 9 || port > 65535)
        return args.Fail("bad --report " + v);
      vexo_double::TrackerDoubleConfig::Reported r;
      r.natType = static_cast<uint16_t>(nat);
      r.external = ZrsAddr{vexo_double::ParseIp(ip), static_cast<uint16_t>(port)};
      // Keyed by user id: a later --report for the same id replaces the earlier one.
      cfg.reported[uid] = r;
    } else {
      return args.Unknown();
    }
  }
  // Checked after the loop because --ip may stand anywhere on the line, and before anything
  // listens.
  if (!vexo_double::RequireLoopbackIp(args, cfg.ip)) return 2;
  vexo_double::StopSignals stop;

  CTrackerDouble tracker(cfg);
  // Added before Start, so the first client to ask already finds the seeds listed.
  for (const Seed& s : seeds) tracker.AddSeed(s.hash, s.peer);
  faults.ApplyBeforeStart(tracker);
  if (!tracker.Start()) return 1;
  // The faults come in two halves, one on each side of Start; this half names the main and the
  // fallback listener by tag.
  faults.ApplyAfterStart(tracker, CTrackerDouble::kTagMain, CTrackerDouble::kTagFallback);
  // Printed once the start succeeded and the faults are set, so a script that waits for this line
  // meets the tracker in its final state.
  std::fprintf(stderr, "vexo-tracker-double: listening on %s:%u (fallback %u)\n", cfg.ip.c_str(), cfg.port,
               cfg.fallbackPort);
  stop.Wait();
  tracker.Stop();
  return 0;
}
