// The idle client's wake-up pattern with no work: what the kernel alone charges for it. One
// thread sleeps like the client's main thread on the hot tab (a 5 s wait, then the banner's
// slide: a wake-up every 16 ms for 0.3 s), one like the engine's work thread (a wake-up every
// 2 s). bench/idle/idle.py runs it as the "floor" subject beside the client.
// Usage: vexo-idle-floor [SECONDS] (runs until killed when absent)
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<bool> gStop{false};

void sleepMs(int ms) { ::poll(nullptr, 0, ms); }

void mainLike() {
  using Clock = std::chrono::steady_clock;
  while (!gStop.load()) {
    sleepMs(4700);
    // The slide: frames on a 16 ms grid until 0.3 s have passed.
    const auto start = Clock::now();
    for (auto next = start + std::chrono::milliseconds(16);; next += std::chrono::milliseconds(16)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      if (left > 0) sleepMs(static_cast<int>(left));
      if (Clock::now() - start >= std::chrono::milliseconds(300)) break;
    }
  }
}

void workLike() {
  while (!gStop.load()) sleepMs(2000);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0;
  std::thread work(workLike);
  std::thread frames(mainLike);
  std::printf("floor: running\n");
  std::fflush(stdout);
  if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    gStop.store(true);
    frames.join();
    work.join();
    return 0;
  }
  frames.join();  // until killed
  work.join();
  return 0;
}
