// vexo-relay: the seeded userspace UDP relay as a program, for manual runs and scripts.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "doubles/common/DoubleOptions.h"
#include "relay/RelayOptions.h"

// Runs one relay from start to final figures. The status is 2 for bad options, 1 when the relay
// cannot start, and 0 otherwise, help included.
int main(int argc, char** argv) {
  RelayOptions opt;
  std::string err;
  if (!ParseRelayOptions(argc, argv, opt, err)) {
    std::fprintf(stderr, "vexo-relay: %s\n%s", err.c_str(), RelayUsage());
    return 2;
  }
  // Must come before the relay is built: with --help the parser does not insist on --listen and
  // --target, so the configuration may hold no usable addresses.
  if (opt.help) {
    std::fputs(RelayUsage(), stdout);
    return 0;
  }
  vexo_double::StopSignals stop;
  CUdpRelay relay(opt.cfg);
  if (!relay.Start()) return 1;
  // Asked of the relay and not read from the options, because the parser does not refuse port 0
  // for --listen, and the system then picks the port.
  const sockaddr_in la = relay.ListenAddr();
  char ip[32];
  inet_ntop(AF_INET, &la.sin_addr, ip, sizeof(ip));
  std::printf("vexo-relay: listening on %s:%u\n", ip, ntohs(la.sin_port));
  // Output to a pipe or file is held back in a buffer, so without the flush a waiting script would
  // not see the address until exit.
  std::fflush(stdout);
  // Until SIGINT or SIGTERM, or the duration given.
  if (opt.durationSec > 0) stop.WaitFor(static_cast<int64_t>(opt.durationSec * 1000.0));
  else stop.Wait();
  // Stopped before the figures are read, so that the report comes after the relaying has ended.
  relay.Stop();
  const RelayStats s = relay.GetStats();
  for (const auto& [name, d] : {std::pair<const char*, RelayDirectionStats>{"to target", s.toTarget},
                                std::pair<const char*, RelayDirectionStats>{"to client", s.toClient}}) {
    std::printf(
        "%s: received %llu forwarded %llu lost %llu duplicated %llu reordered %llu queue-drops %llu "
        "send-failures %llu delay-ms min %llu mean %.1f max %llu\n",
        name, static_cast<unsigned long long>(d.received), static_cast<unsigned long long>(d.forwarded),
        static_cast<unsigned long long>(d.lost), static_cast<unsigned long long>(d.duplicated),
        static_cast<unsigned long long>(d.reordered), static_cast<unsigned long long>(d.queueDrops),
        static_cast<unsigned long long>(d.sendFailures), static_cast<unsigned long long>(d.modelDelayMinMs),
        d.modelDelayMeanMs, static_cast<unsigned long long>(d.modelDelayMaxMs));
  }
  return 0;
}
