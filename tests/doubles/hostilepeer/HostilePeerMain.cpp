// vexo-hostile-peer: opens many hostile links to a seeding peer from many loopback source
// addresses at once and prints each mode's figures when stopped. See Usage.
#include <arpa/inet.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "crypto/HashText.h"
#include "doubles/common/DoubleOptions.h"
#include "doubles/hostilepeer/HostileRun.h"

namespace {

const char* kUsage =
    "Usage: vexo-hostile-peer --target IP:PORT --hash HASHTEXT --size BYTES [options]\n"
    "  --target IP:PORT   the seeder's TCP listener (127.x.y.z only)\n"
    "  --hash TEXT        the film's 32-character info-hash text; --size its length in bytes\n"
    "  --modes LIST       comma-separated, default all: silent, garbage, squat (handshake from a\n"
    "                     made-up user id and UNCHOKE, then nothing), badblock (the bad-block check\n"
    "                     over and over), noread (asks for pieces, never reads), flood (valid small\n"
    "                     messages as fast as possible), idle (the handshake alone, then nothing),\n"
    "                     repeat (the same pieces asked for over and over, answers read), liar\n"
    "                     (to a fetcher: a seed of the whole film answering every request with\n"
    "                     made-up bytes), trickle, late and mute (to a fetcher: a seed of the whole\n"
    "                     film that takes requests and answers them 4 bytes a second (see\n"
    "                     --trickle-rate), one piece every 20 s, or never; cancels are not\n"
    "                     heeded), badlist (to a fetcher: a seed of the whole film holding its\n"
    "                     block-hash list, answering requests for the list with made-up bytes and\n"
    "                     the others with the film's), mutelist (mute, and holding the list),\n"
    "                     keeplist (to a fetcher: a seed of the whole film holding its list that\n"
    "                     answers requests for the film with its bytes and never those for the\n"
    "                     list), ask (a fetcher's handshake, interest, an unchoke and block 0's\n"
    "                     pieces asked for over and over in its first write, never reading),\n"
    "                     askafter (the handshake alone; once the seeder answered, the same\n"
    "                     interest, unchoke and requests, never reading further), askapart (as\n"
    "                     askafter, the interest and unchoke in a write of their own and the\n"
    "                     requests in the writes after it); all but idle, repeat, liar, trickle,\n"
    "                     late, mute, badlist, mutelist, keeplist, ask, askafter and askapart by\n"
    "                     default\n"
    "  --trickle-rate B   bytes a second each trickling link sends (default 4)\n"
    "  --film PATH        the film's bytes for the pieces of trickle, late, badlist and keeplist\n"
    "                     (default: zeros)\n"
    "  --links N          links per mode (default 16); a link the seeder closes connects again\n"
    "  --sources IP/N     source addresses IP, IP+1, ... (default 127.0.10.1/64)\n"
    "  --seconds S        stop after S seconds (default: at SIGINT or SIGTERM)\n"
    "  --reconnect-ms MS  how long a link the seeder closed waits before it connects again\n"
    "                     (default 50)\n"
    "  --seed N           random seed (default 1)\n"
    "  --start-on FIFO    open every link only once a byte can be read from this named pipe (to\n"
    "                     arrive with another program's connect, which a watcher signals)\n";

}  // namespace

int main(int argc, char** argv) {
  vexo_double::StopSignals stopSignals;  // blocked here; the run takes them through a signalfd
  vexo_double::DoubleArgs args("vexo-hostile-peer", argc, argv);
  hostile::HOSTILE_OPTIONS o;
  bool haveTarget = false, haveHash = false;
  uint64_t v = 0;
  double d = 0;
  while (args.Next()) {
    if (args.Is("--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args.Is("--target")) {
      const std::string t = args.Value();
      if (!vexo_double::ParseHostPort(t, o.target) || (ntohl(o.target.sin_addr.s_addr) >> 24) != 127)
        return args.Fail("--target must be 127.x.y.z:PORT, not " + t);
      haveTarget = true;
    } else if (args.Is("--hash")) {
      const std::string t = args.Value();
      if (t.size() != 32 || !HashFromString(t.c_str(), o.infoHash)) return args.Fail("--hash needs a hash text");
      haveHash = true;
    } else if (args.Is("--size")) {
      if (!vexo_double::ParseUnsignedText(args.Value().c_str(), 0xFFFFFFFFull, v) || v == 0)
        return args.Fail("--size needs a film size in bytes");
      o.film.u64Size = v;
    } else if (args.Is("--modes")) {
      std::stringstream list(args.Value());
      std::string name;
      while (std::getline(list, name, ',')) {
        hostile::Mode m;
        if (!hostile::ModeFromName(name, m)) return args.Fail("unknown mode " + name);
        bool seen = false;
        for (hostile::Mode k : o.modes) seen = seen || k == m;
        if (!seen) o.modes.push_back(m);
      }
    } else if (args.Is("--links")) {
      if (!vexo_double::ParseUnsignedText(args.Value().c_str(), 4096, v) || v == 0)
        return args.Fail("--links needs a number from 1 to 4096");
      o.linksPerMode = static_cast<int>(v);
    } else if (args.Is("--sources")) {
      const std::string t = args.Value();
      const size_t slash = t.find('/');
      in_addr a{};
      if (slash == std::string::npos || inet_pton(AF_INET, t.substr(0, slash).c_str(), &a) != 1 ||
          !vexo_double::ParseUnsignedText(t.c_str() + slash + 1, 65536, v) || v == 0)
        return args.Fail("--sources needs IP/N, not " + t);
      o.firstSource = ntohl(a.s_addr);
      o.sources = static_cast<int>(v);
      const uint32_t last = o.firstSource + static_cast<uint32_t>(v) - 1;
      if ((o.firstSource >> 24) != 127 || (last >> 24) != 127 || last < o.firstSource)
        return args.Fail("--sources must stay inside 127.0.0.0/8");
    } else if (args.Is("--seconds")) {
      if (!vexo_double::ParseDoubleText(args.Value().c_str(), 0, 86400, d))
        return args.Fail("--seconds needs 0..86400");
      o.seconds = d;
    } else if (args.Is("--reconnect-ms")) {
      if (!vexo_double::ParseUnsignedText(args.Value().c_str(), 600000, v))
        return args.Fail("--reconnect-ms needs 0..600000");
      o.reconnectMs = static_cast<int>(v);
    } else if (args.Is("--trickle-rate")) {
      if (!vexo_double::ParseUnsignedText(args.Value().c_str(), 1u << 30, v) || v == 0)
        return args.Fail("--trickle-rate needs 1 to 2^30 bytes a second");
      o.trickleBps = static_cast<uint32_t>(v);
    } else if (args.Is("--film")) {
      o.filmPath = args.Value();
    } else if (args.Is("--start-on")) {
      o.startFifo = args.Value();
    } else if (args.Is("--seed")) {
      if (!vexo_double::ParseUnsignedText(args.Value().c_str(), ~0ull, v)) return args.Fail("--seed needs a number");
      o.seed = v;
    } else {
      return args.Unknown();
    }
  }
  if (!haveTarget || !haveHash || o.film.u64Size == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (o.modes.empty())
    for (int i = 0; i <= static_cast<int>(hostile::Mode::kFlood); ++i) o.modes.push_back(static_cast<hostile::Mode>(i));
  hostile::CHostileRun run(o);
  const bool ok = run.Run();
  run.Print(stdout);
  std::fflush(stdout);
  return ok ? 0 : 1;
}
