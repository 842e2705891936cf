// The start-up clean-up of leftover scratch files on its own "checkQueue": "localstorage" files
// of Caches, the files of our private tmp folder, the remuxer's segment folder, and the
// media cache folder once it holds more than 1 MiB. Nothing outside our own folders is touched.
#pragma once

#include <cstdint>
#include <functional>

namespace app {

class TempCleanup {
 public:
  static constexpr const char* kQueueLabel = "checkQueue";
  static constexpr uint64_t kMediaCacheLimit = 1048576;

  TempCleanup() = delete;

  // Queues the clean-up on a new serial queue and returns at once; done (if given) runs on that
  // queue when it has finished.
  static void deleteTmpFileWhenPastLimit(std::function<void()> done = {});
  // The clean-up itself, on the calling thread.
  static void run();
};

}  // namespace app
