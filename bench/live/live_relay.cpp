// vexo-live-relay: one live channel pulled by the RTMP source client into the stream store and
// served by the built-in RTMP server on 127.0.0.1 to any number of players, until SIGINT/SIGTERM.
// The benchmark's vexo side; the channel, its live thread and the work thread are the test doubles.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "live/LiveChannelDouble.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: vexo-live-relay --source rtmp://HOST:PORT/APP/STREAM --name NAME [--port PORT] "
               "[--block-kb KB]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, name;
  int port = 0, blockKB = 128;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--source") {
      source = argv[i + 1];
    } else if (k == "--name") {
      name = argv[i + 1];
    } else if (k == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (k == "--block-kb") {
      blockKB = std::atoi(argv[i + 1]);
    } else {
      Usage();
      return 2;
    }
  }
  if (source.empty() || name.empty() || port < 0 || port > 65535) {
    Usage();
    return 2;
  }
  // The threads made below inherit the blocked signals; this thread waits for them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  livetest::RegistryDouble registry;
  auto* live = new livetest::LiveThreadDouble();
  auto* channel = new livetest::LiveChannelDouble(name, live);
  live->AddChannel(channel);
  registry.Add(channel);
  const int ok = livetest::RunOn(live, [&] {
    const int r = channel->store.SetLiveSessionInfo(80, 300, blockKB, 4, false, true);
    channel->StartSource(source);
    return r;
  });
  if (!ok) std::fprintf(stderr, "vexo-live-relay: block size %d KB refused; using %d KB\n", blockKB, 128);
  auto* work = new livetest::ServerThreadDouble(&registry, static_cast<uint16_t>(port));
  if (!work->port()) {
    std::fprintf(stderr, "vexo-live-relay: cannot listen\n");
    return 1;
  }
  std::printf("listening %u\n", work->port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  delete work;
  delete live;
  channel->Release();
  return 0;
}
