/*
 * Registers callbacks by name and sender and calls the matching ones on the main thread; posts
 * from other threads are queued to its run loop. Delivery works on a snapshot of shared entries
 * and calls them without the lock, so a callback may add, remove or post. The removed flag and
 * in-flight count, both under the mutex, let a removal off the main thread wait until its
 * callbacks have returned.
 */
#include "ui/NotificationCenter.h"

#include <algorithm>

#include "ui/RunLoop.h"

namespace ui {

// Held by the list and by any delivery snapshot, so an entry outlives its removal while a delivery
// still refers to it.
struct NotificationCenter::Entry {
  ObserverId id = 0;
  const void* observer = nullptr;
  std::weak_ptr<void> owner;
  bool hasOwner = false;
  std::string name;
  const void* sender = nullptr;
  Callback callback;
  bool removed = false;  // guarded by the centre's mutex
  int inFlight = 0;      // deliveries calling it right now (main thread)
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();  // lives for the process
  return *center;
}

// The token lets a queued post find out whether the centre still exists.
NotificationCenter::NotificationCenter() : alive_(std::make_shared<int>(0)) {}

NotificationCenter::~NotificationCenter() = default;

ObserverId NotificationCenter::addObserver(const void* observer, std::string name, Callback callback,
                                           const void* sender) {
  // Zero tells the caller that nothing was registered.
  if (!callback) return 0;
  auto e = std::make_shared<Entry>();
  e->observer = observer;
  e->name = std::move(name);
  e->sender = sender;
  e->callback = std::move(callback);
  std::lock_guard<std::mutex> lock(m_);
  e->id = nextId_++;
  entries_.push_back(e);
  return e->id;
}

ObserverId NotificationCenter::addObserver(const std::weak_ptr<void>& owner, std::string name, Callback callback,
                                           const void* sender) {
  if (!callback) return 0;
  auto e = std::make_shared<Entry>();
  // The address is kept so that removal by pointer works for owned observers too. An owner that
  // has already expired gives null here, which removal by pointer ignores.
  e->observer = owner.lock().get();
  e->owner = owner;
  e->hasOwner = true;
  e->name = std::move(name);
  e->sender = sender;
  e->callback = std::move(callback);
  std::lock_guard<std::mutex> lock(m_);
  e->id = nextId_++;
  entries_.push_back(e);
  return e->id;
}

void NotificationCenter::retire(std::vector<std::shared_ptr<Entry>>& removed) {
  // Called without the lock: wait for in-flight calls (only possible off the main thread, where
  // the caller cannot be inside the callback itself), then let the callbacks go.
  if (!RunLoop::isMainThread()) {
    std::unique_lock<std::mutex> lock(m_);
    inFlightDone_.wait(lock, [&] {
      return std::all_of(removed.begin(), removed.end(), [](const auto& e) { return e->inFlight == 0; });
    });
  }
  // Runs without the lock, because destroying a callback can destroy what it captured, and that
  // code may call the centre again.
  removed.clear();
}

void NotificationCenter::removeWhere(const std::function<bool(const Entry&)>& pick) {
  std::vector<std::shared_ptr<Entry>> removed;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (pick(**it)) {
        (*it)->removed = true;
        removed.push_back(*it);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  retire(removed);
}

void NotificationCenter::removeObserver(ObserverId id) {
  removeWhere([id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::removeObserver(const void* observer) {
  if (!observer) return;
  removeWhere([observer](const Entry& e) { return e.observer == observer; });
}

// A null sender removes the observer's entries for this name whatever sender they were registered
// with.
void NotificationCenter::removeObserver(const void* observer, const std::string& name, const void* sender) {
  if (!observer) return;
  std::vector<std::shared_ptr<Entry>> removed;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      const auto& e = *it;
      if (e->observer == observer && e->name == name && (!sender || e->sender == sender)) {
        e->removed = true;
        removed.push_back(e);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  retire(removed);
}

void NotificationCenter::post(std::string name, const void* object, Value userInfo) {
  post(Notification{std::move(name), object, std::move(userInfo)});
}

void NotificationCenter::post(Notification notification) {
  if (RunLoop::isMainThread()) {
    deliver(notification);
    return;
  }
  // Weak, so a queued post does not keep the token alive and is dropped once the centre is gone.
  std::weak_ptr<int> alive = alive_;
  RunLoop::post([this, alive, n = std::move(notification)] {
    if (alive.lock()) deliver(n);
  });
}

// An observer added by a callback misses the current notification, while one removed by a callback
// before its turn is skipped.
void NotificationCenter::deliver(const Notification& n) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& e : entries_)
      if ((e->name.empty() || e->name == n.name) && (!e->sender || e->sender == n.object)) targets.push_back(e);
  }
  for (const auto& e : targets) {
    // Keeps the owner alive through its callback. It is declared outside the locked block so that,
    // if this is the last reference, the owner is destroyed with the mutex free.
    std::shared_ptr<void> keepOwner;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (e->removed) continue;
      if (e->hasOwner) {
        keepOwner = e->owner.lock();
        if (!keepOwner) {
          e->removed = true;
          // An entry whose owner has died is dropped when a matching notification finds it; until
          // then observerCount() still counts it.
          entries_.erase(std::remove(entries_.begin(), entries_.end(), e), entries_.end());
          continue;
        }
      }
      // Raised under the same lock as the removed check, so a removal either stops this call or
      // sees it in flight. It is a count because a callback that posts again can re-enter itself,
      // taking it to 2.
      ++e->inFlight;
    }
    e->callback(n);
    {
      std::lock_guard<std::mutex> lock(m_);
      --e->inFlight;
    }
    // Wakes removals waiting in retire(), which check their own entries again.
    inFlightDone_.notify_all();
  }
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard<std::mutex> lock(m_);
  return entries_.size();
}

}  // namespace ui
