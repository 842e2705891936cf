/*
 * Turns the relay's command line into a checked configuration and supplies the help text. Each
 * option's value is parsed within fixed limits into a local copy, and the caller's options are
 * replaced only when the whole line is good. Impairments are collected for one direction and
 * copied to the other at the end, so both directions start with equal settings. The first error
 * stops the parsing and leaves a one-line reason for the caller to print.
 */
#include "relay/RelayOptions.h"

#include "doubles/common/DoubleOptions.h"

using vexo_double::ParseDoubleText;
using vexo_double::ParseHostPort;
using vexo_double::ParseUnsignedText;

// The defaults named here are plain text, so a change to the defaults of the configuration must be
// repeated by hand.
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

// On failure err is set and out is left as it was. On success err is not touched.
bool ParseRelayOptions(int argc, const char* const* argv, RelayOptions& out, std::string& err) {
  RelayOptions o;
  bool haveListen = false, haveTarget = false;
  UdxSimPathParams& p = o.cfg.toTarget;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i] ? argv[i] : "";
    // Takes no value, so it is handled before the check for one. Parsing goes on, and a bad option
    // after --help still fails.
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    // Every other option needs a value. This check comes before the name is looked up, so an
    // unknown option at the end of the line is reported as lacking its value.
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
      // The address is tested only after it has parsed. A target needs a real port to send to, so
      // 0 is refused here; comparing with 0 needs no byte swap.
      ok = ParseHostPort(v, o.cfg.target) && CUdpRelay::IsLoopback(o.cfg.target) && o.cfg.target.sin_port != 0;
      haveTarget = ok;
    } else if (name == "--seed") {
      ok = ParseUnsignedText(v, UINT64_MAX, u);
      o.cfg.seed = u;
    } else if (name == "--loss") {
      ok = ParseDoubleText(v, 0, 1, p.lossRate);
    } else if (name == "--burst-enter") {
      ok = ParseDoubleText(v, 0, 1, p.burstEnter);
    } else if (name == "--burst-exit") {
      ok = ParseDoubleText(v, 0, 1, p.burstExit);
    } else if (name == "--burst-loss") {
      ok = ParseDoubleText(v, 0, 1, p.burstLossRate);
    } else if (name == "--delay") {
      // The limit of 600000 ms is ten minutes and far below 2^32, so the cast cannot lose bits.
      ok = ParseUnsignedText(v, 600000, u);
      p.delayMs = static_cast<uint32_t>(u);
    } else if (name == "--jitter") {
      ok = ParseUnsignedText(v, 600000, u);
      p.jitterMs = static_cast<uint32_t>(u);
    } else if (name == "--reorder") {
      ok = ParseDoubleText(v, 0, 1, p.reorderRate);
    } else if (name == "--reorder-delay") {
      ok = ParseUnsignedText(v, 600000, u);
      p.reorderDelayMs = static_cast<uint32_t>(u);
    } else if (name == "--duplicate") {
      ok = ParseDoubleText(v, 0, 1, p.duplicateRate);
    } else if (name == "--bandwidth") {
      // The limit of 2^40 does not fit in 32 bits, hence the ull.
      ok = ParseUnsignedText(v, 1ull << 40, u);
      p.bandwidthBps = u;
    } else if (name == "--queue") {
      ok = ParseUnsignedText(v, 1u << 30, u);
      p.queueBytes = static_cast<uint32_t>(u);
    } else if (name == "--duration") {
      // Up to 365 days, with fractions allowed: 0.5 makes main wait 500 ms. A value of 0 acts like
      // no limit, since main tests for more than 0.
      ok = ParseDoubleText(v, 0, 86400 * 365.0, d);
      o.durationSec = d;
    } else {
      err = "unknown option " + name;
      return false;
    }
    // One check serves all the branches. Values may already have been stored in o by then, but o
    // is discarded on this return.
    if (!ok) {
      err = "bad value for " + name + ": " + v;
      return false;
    }
  }
  if (!o.help && (!haveListen || !haveTarget)) {
    err = "--listen and --target (loopback addresses) are required";
    return false;
  }
  // Done after the loop, so the copy holds every impairment wherever it stood on the line.
  o.cfg.toClient = o.cfg.toTarget;
  out = o;
  return true;
}
