// The cached copies of feed replies in the Caches folder: a reply replaces its cache file only
// when it succeeded and parsed, and always whole (a temporary file renamed over the old one), so
// a failed, cut or unparsable reply never replaces a good copy.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/HttpClient.h"
#include "ui/Value.h"

namespace app {

class FeedCache {
 public:
  // Label of the serial queue the background writes run on, one after another.
  static constexpr const char* kWriteQueueLabel = "WriteQueue";

  FeedCache() = delete;

  // True when the reply may become a cache file: it succeeded by the rule of
  // FeedRequest::checkComplete (a 2xx reply, whole, not an HTML page) and the caller parsed
  // something from it.
  static bool mayStore(const ui::HttpResponse& reply, bool parsed);
  // Writes the reply's body to path in the background (the "WriteQueue" queue) when mayStore
  // allows it; done (optional) runs on the main thread with the write's result. Answers whether
  // a write was queued. An empty path (an id that made no safe name) queues nothing.
  static bool storeReply(const ui::HttpResponse& reply, bool parsed, const std::string& path,
                         std::function<void(bool written)> done = {});
  // The same, on the calling thread; answers whether the file now holds the reply.
  static bool storeReplyNow(const ui::HttpResponse& reply, bool parsed, const std::string& path);
  // The cached bytes (nullopt when missing or unreadable); a cache file is at most 16 MiB.
  static std::optional<ui::Data> read(const std::string& path);

  static constexpr size_t kMaxCacheFileBytes = 16u << 20;
};

}  // namespace app
