// Notifications by name with a userInfo dictionary: observers added with or without a sender
// filter, removed one by one or all at once, and delivery on the main thread in FIFO order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/Value.h"

namespace ui {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by identity only
  Value userInfo;                // a Dictionary, or null when none was given

  // userInfo member, or a null value.
  const Value& operator[](std::string_view key) const { return userInfo[key]; }
};

using ObserverId = uint64_t;

// Delivery rules (the main thread is the one RunLoop::initMainThread bound):
// - post on the main thread calls the observers before it returns (as the phone does);
// - post from any other thread queues the delivery on the main queue and returns at once;
//   posts from one thread are delivered in the order they were made.
// - observers are called in the order they were added; an observer added during a delivery
//   is not called for it; one removed during a delivery (by its own callback or by another
//   observer's) is not called again from then on.
// - removeObserver on a thread other than the main one waits until a delivery that is calling
//   that observer right now has returned, so the observer may be destroyed right after it.
// - an observer added with an owner (weak handle) is skipped and dropped once the owner has
//   expired, and the owner is kept alive while its callback runs.
class NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();
  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // name "" observes every notification; sender nullptr accepts any sender.
  ObserverId addObserver(const void* observer, std::string name, Callback callback, const void* sender = nullptr);
  ObserverId addObserver(const std::weak_ptr<void>& owner, std::string name, Callback callback,
                         const void* sender = nullptr);

  void removeObserver(ObserverId id);
  // Every registration of observer (the remove-all an observer does at its end).
  void removeObserver(const void* observer);
  // The registrations of observer for that name (and sender, when given).
  void removeObserver(const void* observer, const std::string& name, const void* sender = nullptr);

  void post(std::string name, const void* object = nullptr, Value userInfo = Value());
  void post(Notification notification);

  size_t observerCount() const;

 private:
  struct Entry;
  void deliver(const Notification& n);
  void retire(std::vector<std::shared_ptr<Entry>>& removed);
  // Unregisters every entry the predicate picks, then retires them outside the lock.
  void removeWhere(const std::function<bool(const Entry&)>& pick);

  mutable std::mutex m_;
  std::condition_variable inFlightDone_;  // a call of a removed observer has returned
  std::vector<std::shared_ptr<Entry>> entries_;
  ObserverId nextId_ = 1;
  std::shared_ptr<int> alive_;  // lets queued deliveries notice a destroyed centre
};

// Removes all of one observer's registrations when it ends (hold one as a member).
class ScopedObservation {
 public:
  explicit ScopedObservation(NotificationCenter& center = NotificationCenter::defaultCenter()) : center_(center) {}
  ~ScopedObservation() { center_.removeObserver(this); }
  ScopedObservation(const ScopedObservation&) = delete;
  ScopedObservation& operator=(const ScopedObservation&) = delete;

  ObserverId observe(std::string name, NotificationCenter::Callback callback, const void* sender = nullptr) {
    return center_.addObserver(this, std::move(name), std::move(callback), sender);
  }

 private:
  NotificationCenter& center_;
};

}  // namespace ui
