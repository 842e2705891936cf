#include "app/posters/PosterLoader.h"

#include <cstdio>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/data/AppFolders.h"
#include "app/feeds/FeedRequest.h"
#include "app/toolbox/StringMD5.h"
#include "port/PortLog.h"
#include "ui/AtomicFile.h"
#include "ui/DispatchQueue.h"
#include "ui/RunLoop.h"
#include "ui/view/ImageView.h"

namespace app {

namespace {

// A poster file larger than this is not one of ours (a 126 x 168 poster is a few KiB).
constexpr size_t kMaxPosterFileBytes = 8u << 20;

bool onMainThread(const char* what) {
  if (ui::RunLoop::isMainThread()) return true;
  std::fprintf(stderr, "app: PosterLoader::%s called off the main thread; ignored\n", what);
  return false;
}

}  // namespace

struct PosterLoader::State : std::enable_shared_from_this<PosterLoader::State> {
  struct Waiter {
    uint64_t ticket;
    Completion done;
  };
  struct ViewBinding {
    std::weak_ptr<ui::ImageView> view;
    uint64_t ticket = 0;
  };

  std::string folder;
  size_t memoryLimit = kDefaultMemoryLimit;
  std::shared_ptr<ui::DispatchQueue> queue;

  // Memory: most recently used first.
  std::list<std::pair<std::string, ui::Image>> lru;
  std::unordered_map<std::string, std::list<std::pair<std::string, ui::Image>>::iterator> memory;
  // URL -> callers waiting for its file read or fetch.
  std::unordered_map<std::string, std::vector<Waiter>> pending;
  std::unordered_map<uint64_t, std::string> ticketUrl;
  std::unordered_map<const ui::ImageView*, ViewBinding> views;
  uint64_t nextTicket = 1;
  uint64_t requests = 0;

  std::string pathFor(const std::string& url) const { return folder + "/" + StringMD5::md5(url) + "_thumbnail.png"; }

  ui::Image recall(const std::string& url) {
    const auto it = memory.find(url);
    if (it == memory.end()) return {};
    lru.splice(lru.begin(), lru, it->second);
    return it->second->second;
  }

  void remember(const std::string& url, const ui::Image& image) {
    if (memoryLimit == 0) return;
    const auto it = memory.find(url);
    if (it != memory.end()) {
      it->second->second = image;
      lru.splice(lru.begin(), lru, it->second);
      return;
    }
    lru.emplace_front(url, image);
    memory[url] = lru.begin();
    while (lru.size() > memoryLimit) {
      memory.erase(lru.back().first);
      lru.pop_back();
    }
  }

  // Ends the fetch of url: every caller still waiting gets the image (empty: none).
  void finish(const std::string& url, const ui::Image& image) {
    const auto it = pending.find(url);
    if (it == pending.end()) return;
    std::vector<Waiter> waiters = std::move(it->second);
    pending.erase(it);
    if (image) remember(url, image);
    for (const Waiter& w : waiters) {
      if (ticketUrl.erase(w.ticket) == 0) continue;  // cancelled meanwhile
      if (w.done) w.done(image);
    }
  }

  // Background: the cache file, if it holds a picture.
  void readFile(const std::string& url) {
    std::weak_ptr<State> weak = shared_from_this();
    const std::string path = pathFor(url);
    queue->async([weak, url, path] {
      ui::Image image;
      if (auto bytes = ui::AtomicFile::read(path, kMaxPosterFileBytes)) {
        image = ui::Image::fromData(*bytes);
        // A file that is no picture (cut, or not ours) is dropped and fetched again.
        if (!image) std::remove(path.c_str());
      }
      ui::RunLoop::post([weak, url, image] {
        auto s = weak.lock();
        if (!s) return;
        if (image) {
          s->finish(url, image);
        } else {
          s->fetch(url);
        }
      });
    });
  }

  void fetch(const std::string& url) {
    if (pending.find(url) == pending.end()) return;
    ++requests;
    std::weak_ptr<State> weak = shared_from_this();
    FeedRequest::fetch(url, [weak, url](const ui::HttpResponse& reply) {
      auto s = weak.lock();
      if (!s) return;
      if (!reply.ok()) {
        port::Logf(port::kLogInfo, "Error downloading image: %s (%d %s)\n", url.c_str(),
                   FeedRequest::failureCode(reply), reply.errorText.c_str());
        s->finish(url, {});
        return;
      }
      s->decodeAndStore(url, reply.body);
    });
  }

  // Background: decode the fetched bytes; only a picture is written to the cache file.
  void decodeAndStore(const std::string& url, const ui::Data& body) {
    std::weak_ptr<State> weak = shared_from_this();
    const std::string path = pathFor(url);
    queue->async([weak, url, path, body] {
      const ui::Image image = ui::Image::fromData(body);
      if (image) {
        if (!ui::AtomicFile::write(path, body))
          port::Logf(port::kLogWarning, "app: cannot write the poster file %s\n", path.c_str());
      } else {
        port::Logf(port::kLogInfo, "Error downloading image: %s is no picture\n", url.c_str());
      }
      ui::RunLoop::post([weak, url, image] {
        if (auto s = weak.lock()) s->finish(url, image);
      });
    });
  }
};

PosterLoader& PosterLoader::shared() {
  static PosterLoader* loader = new PosterLoader(std::string());
  // The folder follows the current home: a loader bound once to the Caches folder of the first
  // caller would write into (and wait on fetches of) a home that is gone when the home changes,
  // as it does between tests. A new home starts with an empty memory and nothing pending.
  const std::string folder = AppFolders::cachePath() + "/" + AppFolders::kCacheImageDir;
  if (loader->state_->folder != folder) {
    AppFolders::createCacheImageDir();
    loader->startOver(folder);
  }
  return *loader;
}

void PosterLoader::startOver(std::string cacheFolder) {
  // Tickets keep counting, so a ticket of the old state never cancels a load of the new one.
  // The old state's replies and file jobs hold it weakly and are dropped with it.
  auto fresh = std::make_shared<State>();
  fresh->folder = std::move(cacheFolder);
  fresh->memoryLimit = state_->memoryLimit;
  fresh->queue = state_->queue;
  fresh->nextTicket = state_->nextTicket;
  state_ = std::move(fresh);
}

PosterLoader::PosterLoader(std::string cacheFolder, size_t memoryLimit) : state_(std::make_shared<State>()) {
  state_->folder = std::move(cacheFolder);
  state_->memoryLimit = memoryLimit;
  state_->queue = ui::DispatchQueue::serial("PosterQueue");
}

PosterLoader::~PosterLoader() = default;

uint64_t PosterLoader::load(const std::string& url, Completion done) {
  if (!onMainThread("load")) return 0;
  State& s = *state_;
  if (url.empty()) {
    if (done) done({});
    return 0;
  }
  if (const ui::Image image = s.recall(url)) {
    if (done) done(image);
    return 0;
  }
  const uint64_t ticket = s.nextTicket++;
  s.ticketUrl[ticket] = url;
  auto it = s.pending.find(url);
  const bool first = it == s.pending.end();
  s.pending[url].push_back({ticket, std::move(done)});
  if (first) s.readFile(url);
  return ticket;
}

void PosterLoader::cancelLoad(uint64_t ticket) {
  if (!onMainThread("cancelLoad") || ticket == 0) return;
  // The fetch goes on for the others waiting, and to fill the cache for the next caller.
  state_->ticketUrl.erase(ticket);
}

void PosterLoader::setPoster(const std::shared_ptr<ui::ImageView>& view, const std::string& url,
                             const ui::Image& placeholder) {
  if (!onMainThread("setPoster") || !view) return;
  cancelPoster(view.get());
  if (const ui::Image image = state_->recall(url)) {
    view->setImage(image);
    return;
  }
  view->setImage(placeholder);
  if (url.empty()) return;
  std::weak_ptr<ui::ImageView> weakView = view;
  std::weak_ptr<State> weakState = state_;
  const ui::ImageView* key = view.get();
  // The binding is dropped only while it is still this request's (a view that died and a new one
  // at its address are two bindings).
  auto own = std::make_shared<uint64_t>(0);
  const uint64_t ticket = load(url, [weakView, weakState, key, placeholder, own](const ui::Image& image) {
    if (auto s = weakState.lock()) {
      const auto it = s->views.find(key);
      if (it != s->views.end() && it->second.ticket == *own) s->views.erase(it);
    }
    if (auto v = weakView.lock()) v->setImage(image ? image : placeholder);
  });
  *own = ticket;
  if (ticket != 0) state_->views[key] = {weakView, ticket};
}

void PosterLoader::cancelPoster(const ui::ImageView* view) {
  if (!onMainThread("cancelPoster")) return;
  const auto it = state_->views.find(view);
  if (it == state_->views.end()) return;
  cancelLoad(it->second.ticket);
  state_->views.erase(it);
}

ui::Image PosterLoader::memoryImage(const std::string& url) const {
  if (!onMainThread("memoryImage")) return {};
  const auto it = state_->memory.find(url);
  return it == state_->memory.end() ? ui::Image() : it->second->second;
}

std::string PosterLoader::cacheFilePath(const std::string& url) const { return state_->pathFor(url); }

void PosterLoader::clearMemory() {
  if (!onMainThread("clearMemory")) return;
  state_->memory.clear();
  state_->lru.clear();
}

uint64_t PosterLoader::requestsSent() const { return state_->requests; }

size_t PosterLoader::pendingCount() const { return state_->pending.size(); }

}  // namespace app
