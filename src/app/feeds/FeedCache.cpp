#include "app/feeds/FeedCache.h"

#include <cstdio>

#include "app/feeds/FeedRequest.h"
#include "ui/AtomicFile.h"
#include "ui/DispatchQueue.h"
#include "ui/RunLoop.h"

namespace app {

bool FeedCache::mayStore(const ui::HttpResponse& reply, bool parsed) {
  if (!parsed) return false;
  // Checked again here: a caller may hand over a reply that did not come through fetch().
  ui::HttpResponse checked = reply;
  FeedRequest::checkComplete(checked);
  return checked.ok() && !checked.body.empty();
}

bool FeedCache::storeReplyNow(const ui::HttpResponse& reply, bool parsed, const std::string& path) {
  if (path.empty() || !mayStore(reply, parsed)) return false;
  if (!ui::AtomicFile::write(path, reply.body)) {
    std::fprintf(stderr, "app: cannot write the cache file %s\n", path.c_str());
    return false;
  }
  return true;
}

bool FeedCache::storeReply(const ui::HttpResponse& reply, bool parsed, const std::string& path,
                           std::function<void(bool written)> done) {
  if (path.empty() || !mayStore(reply, parsed)) return false;
  auto body = std::make_shared<const ui::Data>(reply.body);
  // One queue for every cache write: two writes of the same file (two screens on one
  // programme) share the writer's temporary file, so they must not run at once.
  static const std::shared_ptr<ui::DispatchQueue> queue = ui::DispatchQueue::serial(kWriteQueueLabel);
  queue->async([body, path, done = std::move(done)] {
    const bool ok = ui::AtomicFile::write(path, *body);
    if (!ok) std::fprintf(stderr, "app: cannot write the cache file %s\n", path.c_str());
    if (done) ui::RunLoop::post([done, ok] { done(ok); });
  });
  return true;
}

std::optional<ui::Data> FeedCache::read(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return ui::AtomicFile::read(path, kMaxCacheFileBytes);
}

}  // namespace app
