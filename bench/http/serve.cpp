// vexo-http-serve: the local HTTP file server as a program, for the range-serving comparison.
// Usage: vexo-http-serve ROOT PORT   (serves ROOT on 127.0.0.1:PORT until SIGINT or SIGTERM)
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "media/HttpServer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: vexo-http-serve ROOT PORT\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  SetHttpServerPort(std::atoi(argv[2]));
  std::thread server([&] { startHttpServer(argv[1], 0, nullptr); });
  if (!WaitHttpServerStarted(10)) {
    server.join();
    return 1;
  }
  int sig = 0;
  sigwait(&set, &sig);
  StopHttpServer();
  server.join();
  return 0;
}
