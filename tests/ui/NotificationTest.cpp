// The notification centre: main-thread delivery in FIFO order from any thread, sender
// filters, and observers that end during a delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"

using ui::Notification;
using ui::NotificationCenter;
using ui::RunLoop;

namespace {

using NotificationTest = uitest::UiTest;

TEST_F(NotificationTest, PostsFromWorkersArriveOnMainInOrderWithTheirUserInfo) {
  NotificationCenter center;
  std::vector<std::string> got;
  int observer = 0;
  center.addObserver(&observer, "", [&](const Notification& n) {
    EXPECT_TRUE(RunLoop::isMainThread());
    got.push_back(n.name + ":" + n["beforeNextKey"].stringValue());
  });
  std::thread engine([&] {
    // The bridge's next-part answer: "beforeNextNotify" strictly before "P2PVideoInfoNotify".
    center.post("beforeNextNotify", nullptr, ui::Dictionary{{"beforeNextKey", 1}});
    center.post("P2PVideoInfoNotify", nullptr, ui::Dictionary{{"P2PVideoKey", "nextKey"}});
    center.post("beforeNextNotify", nullptr, ui::Dictionary{{"beforeNextKey", 0}});
  });
  engine.join();
  EXPECT_TRUE(got.empty());  // nothing is delivered off the main thread
  EXPECT_TRUE(RunLoop::runUntil([&] { return got.size() == 3; }, 10));
  EXPECT_EQ(got, (std::vector<std::string>{"beforeNextNotify:1", "P2PVideoInfoNotify:", "beforeNextNotify:0"}));
  // On the main thread a post delivers before it returns.
  center.post("now");
  EXPECT_EQ(got.back(), "now:");
}

TEST_F(NotificationTest, SenderFilterAndRemoval) {
  NotificationCenter center;
  int internetMonitor = 0, wifiMonitor = 0;
  int any = 0, filtered = 0, other = 0;
  int a = 0, b = 0;
  center.addObserver(&a, "kNetworkReachabilityChangedNotification", [&](const Notification&) { ++any; });
  center.addObserver(
      &a, "kNetworkReachabilityChangedNotification", [&](const Notification&) { ++filtered; }, &internetMonitor);
  const auto id = center.addObserver(&b, "other", [&](const Notification&) { ++other; });
  center.post("kNetworkReachabilityChangedNotification", &wifiMonitor);
  center.post("kNetworkReachabilityChangedNotification", &internetMonitor);
  EXPECT_EQ(any, 2);
  EXPECT_EQ(filtered, 1);
  center.removeObserver(&a, "kNetworkReachabilityChangedNotification", &internetMonitor);
  center.post("kNetworkReachabilityChangedNotification", &internetMonitor);
  EXPECT_EQ(any, 3);
  EXPECT_EQ(filtered, 1);
  center.removeObserver(id);
  center.post("other");
  EXPECT_EQ(other, 0);
  center.removeObserver(&a);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST_F(NotificationTest, ObserversEndingDuringDeliveryAreNeverCalledAgain) {
  NotificationCenter center;
  struct Screen {
    NotificationCenter& c;
    std::vector<std::string>& log;
    std::string name;
    Screen(NotificationCenter& center, std::vector<std::string>& l, std::string n)
        : c(center), log(l), name(std::move(n)) {
      c.addObserver(this, "videoPlayFinishedNotify", [this](const Notification&) { log.push_back(name); });
    }
    ~Screen() { c.removeObserver(this); }
  };
  std::vector<std::string> log;
  auto first = std::make_unique<Screen>(center, log, "first");
  std::unique_ptr<Screen> second;
  // The killer observer is added between the two: it destroys the second screen mid-delivery.
  int killer = 0;
  center.addObserver(&killer, "videoPlayFinishedNotify", [&](const Notification&) {
    log.push_back("killer");
    second.reset();
  });
  second = std::make_unique<Screen>(center, log, "second");
  center.post("videoPlayFinishedNotify");
  EXPECT_EQ(log, (std::vector<std::string>{"first", "killer"}));
  // An observer that removes itself in its callback, and an observer added by a callback (not
  // called for the delivery in progress).
  log.clear();
  int selfRemover = 0;
  center.addObserver(&selfRemover, "x", [&](const Notification&) {
    log.push_back("self");
    center.removeObserver(&selfRemover);
    center.addObserver(&log, "x", [&](const Notification&) { log.push_back("late"); });
  });
  center.post("x");
  center.post("x");
  EXPECT_EQ(log, (std::vector<std::string>{"self", "late"}));
  center.removeObserver(&killer);
  center.removeObserver(&log);
}

TEST_F(NotificationTest, WeakOwnersAndRemovalFromAnotherThread) {
  NotificationCenter center;
  int calls = 0;
  auto owner = std::make_shared<int>(7);
  center.addObserver(std::weak_ptr<void>(owner), "OnFileDestroy", [&](const Notification& n) {
    ++calls;
    EXPECT_EQ(n["hashNameKey"].stringValue(), "ABC");
  });
  center.post("OnFileDestroy", nullptr, ui::Dictionary{{"hashNameKey", "ABC"}});
  owner.reset();
  center.post("OnFileDestroy", nullptr, ui::Dictionary{{"hashNameKey", "ABC"}});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(center.observerCount(), 0u);  // dropped once its owner expired

  // A worker removes an observer while the main thread is inside its callback: removal waits
  // until the callback has returned, so the worker may then free what the callback uses.
  auto state = std::make_unique<std::atomic<int>>(0);
  std::atomic<bool> inCallback{false}, removed{false};
  int obs = 0;
  center.addObserver(&obs, "slow", [&, s = state.get()](const Notification&) {
    inCallback = true;
    RunLoop::runUntil([&] { return false; }, 0.1);  // give the worker time to try
    EXPECT_FALSE(removed.load());
    s->store(1);
  });
  std::thread worker([&] {
    while (!inCallback) std::this_thread::yield();
    center.removeObserver(&obs);
    removed = true;
    state.reset();  // safe: the callback is over
  });
  center.post("slow");
  worker.join();
  EXPECT_TRUE(removed.load());
  center.post("slow");  // never called again
}

}  // namespace
