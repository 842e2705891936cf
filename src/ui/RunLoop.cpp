#include "ui/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "port/PortTick.h"

namespace ui {

namespace detail {

class MainLoop {
 public:
  static MainLoop& get() {
    static MainLoop* instance = new MainLoop();  // lives for the whole process
    return *instance;
  }

  void init() {
    const auto self = std::this_thread::get_id();
    if (inited_.load(std::memory_order_acquire)) {
      if (mainId_.load() != self) std::fprintf(stderr, "ui: RunLoop::initMainThread called off the main thread\n");
      return;
    }
    mainId_.store(self);
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "vexo";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);  // kept for the life of the process
    }
    // Qt adopts the user's locale for the C library; number texts must not follow it.
    std::setlocale(LC_NUMERIC, "C");
    // Other threads wake the main thread through an eventfd that Qt's dispatcher watches, so a
    // wake-up runs the ready work under any Qt loop (a modal dialog, the application's exec)
    // and hands no Qt object between threads: the work itself travels through our own queue.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
      std::perror("ui: eventfd");
      std::abort();
    }
    wakeNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read);
    QObject::connect(wakeNotifier_, &QSocketNotifier::activated, wakeNotifier_, [this] { onWake(); });
    // The loop's own timer repeats: at a steady cadence (a display link's frames) the next fire
    // is one interval after the last, and Qt keeps such a timer on its grid by itself instead of
    // the loop unregistering and registering a timer at every fire.
    dueTimer_ = new QTimer();
    dueTimer_->setSingleShot(false);
    dueTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(dueTimer_, &QTimer::timeout, wakeNotifier_, [this] { onDueTimer(); });
    inited_.store(true, std::memory_order_release);
    wake();  // work queued before the loop existed
  }

  bool isMain() const {
    return inited_.load(std::memory_order_acquire) && mainId_.load() == std::this_thread::get_id();
  }

  void ensureInitOnMain() {
    if (!inited_.load(std::memory_order_acquire)) init();
  }

  static uint64_t now() { return GetTickCount64(); }

  std::shared_ptr<Timer> addTimer(double seconds, bool repeats, Timer::Callback cb, bool isBlock) {
    std::shared_ptr<Timer> t(new Timer());
    const double ms = std::isfinite(seconds) ? std::max(0.0, seconds * 1000.0) : 0.0;
    // At most about 49 days ahead; a repeating timer fires at most once a millisecond.
    const uint64_t delay = static_cast<uint64_t>(std::min(ms, 4.0e9));
    t->callback_ = std::move(cb);
    t->repeats_ = repeats;
    t->isBlock_ = isBlock;
    t->intervalMs_ = repeats ? std::max<uint64_t>(delay, 1) : delay;
    {
      std::lock_guard<std::mutex> lock(m_);
      t->fireAt_ = now() + delay;
      t->seq_ = nextSeq_++;
      timers_.push_back(t);
    }
    rearmOrWake();
    return t;
  }

  void post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(Block{std::move(fn), now(), nextSeq_++});
    }
    wake();
  }

  void invalidate(Timer& t) {
    Timer::Callback dropped;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!t.valid_) return;
      t.valid_ = false;
      if (!t.running_) {
        dropped = std::move(t.callback_);
        eraseTimer(&t);
      }
    }
    // dropped is destroyed here, outside the lock: its captures may call back into the loop.
  }

  bool isValid(const Timer& t) const {
    std::lock_guard<std::mutex> lock(m_);
    return t.valid_;
  }

  uint64_t fireTime(const Timer& t) const {
    std::lock_guard<std::mutex> lock(m_);
    return t.fireAt_;
  }

  // Runs every block and timer that was ready when the pass began, in ready order.
  void drain() {
    uint64_t limitSeq;
    {
      std::lock_guard<std::mutex> lock(m_);
      limitSeq = nextSeq_;
    }
    const uint64_t passNow = now();
    for (;;) {
      std::function<void()> block;
      std::shared_ptr<Timer> timer;
      {
        std::lock_guard<std::mutex> lock(m_);
        const Block* front = (!queue_.empty() && queue_.front().seq < limitSeq) ? &queue_.front() : nullptr;
        for (const auto& t : timers_) {
          if (!t->valid_ || t->running_ || t->fireAt_ > passNow) continue;
          if (!timer || t->fireAt_ < timer->fireAt_ || (t->fireAt_ == timer->fireAt_ && t->seq_ < timer->seq_))
            timer = t;
        }
        if (front && (!timer || front->readyAt < timer->fireAt_ ||
                      (front->readyAt == timer->fireAt_ && front->seq < timer->seq_))) {
          block = std::move(queue_.front().fn);
          queue_.pop_front();
          timer.reset();
        } else if (timer) {
          timer->running_ = true;
        } else {
          return;
        }
      }
      if (block) {
        handled_.fetch_add(1, std::memory_order_relaxed);
        block();
        continue;
      }
      handled_.fetch_add(1, std::memory_order_relaxed);
      if (timer->callback_) timer->callback_(*timer);
      Timer::Callback dropped;
      {
        std::lock_guard<std::mutex> lock(m_);
        timer->running_ = false;
        if (timer->valid_ && timer->repeats_) {
          // Next point of the timer's own grid strictly after now: missed fires are dropped.
          const uint64_t t = now();
          const uint64_t iv = timer->intervalMs_;
          const uint64_t behind = t >= timer->fireAt_ ? (t - timer->fireAt_) / iv + 1 : 1;
          timer->fireAt_ += behind * iv;
          timer->seq_ = nextSeq_++;
        } else {
          timer->valid_ = false;
          dropped = std::move(timer->callback_);
          eraseTimer(timer.get());
        }
      }
    }
  }

  void drainAndRearm() {
    drain();
    rearm();
  }

  // The Qt timer fired; being a repeating one, it is already due again one interval on.
  void onDueTimer() {
    armedDue_ += armedIntervalMs_;
    armedRealFire_ += std::chrono::milliseconds(armedIntervalMs_);
    drainAndRearm();
  }

  // Main thread: arms the Qt timer for the earliest pending fire. A wake-up drains the loop more
  // than once, and every pass asks again: a Qt timer already armed for the same fire (also the
  // repeating timer's next fire, one interval after the last) is left alone instead of being
  // unregistered and registered again each time. The fire is compared in real time as well,
  // since a test's virtual clock may have moved under the armed timer.
  void rearm() {
    if (!isMain()) return;
    const auto due = nextDue();
    if (!due) {
      dueTimer_->stop();
      return;
    }
    const uint64_t t = now();
    const int delay = static_cast<int>(std::min<uint64_t>(*due > t ? *due - t : 0, 1u << 30));
    const auto realNow = std::chrono::steady_clock::now();
    const auto realFire = realNow + std::chrono::milliseconds(delay);
    if (dueTimer_->isActive() && armedDue_ == *due) {
      const auto drift = realFire > armedRealFire_ ? realFire - armedRealFire_ : armedRealFire_ - realFire;
      if (drift <= std::chrono::milliseconds(1)) return;
    }
    armedDue_ = *due;
    armedRealFire_ = realFire;
    armedIntervalMs_ = delay;
    dueTimer_->start(delay);
  }

  void rearmOrWake() {
    if (isMain()) rearm();
    else wake();
  }

  std::optional<uint64_t> nextDue() const {
    std::lock_guard<std::mutex> lock(m_);
    std::optional<uint64_t> due;
    for (const auto& t : timers_)
      if (t->valid_ && !t->running_ && (!due || t->fireAt_ < *due)) due = t->fireAt_;
    return due;
  }

  void wake() {
    if (!inited_.load(std::memory_order_acquire)) return;
    if (wakePosted_.exchange(true)) return;
    const uint64_t one = 1;
    // Only EAGAIN (the counter is full, so a wake-up is already pending) can fail here.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  void onWake() {
    wakePosted_.store(false);
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    drainAndRearm();
  }

  RunLoop::RunResult runOnce(double timeoutSeconds) {
    return pump(std::max(0.0, std::min(timeoutSeconds, 1.0e6)), kNoStopLevel);
  }

  void run() {
    ensureInitOnMain();
    size_t level;
    {
      std::lock_guard<std::mutex> lock(m_);
      stopFlags_.push_back(false);
      level = stopFlags_.size() - 1;
    }
    // The outermost run waits for as long as nothing is due: a block, a timer's fire or stop()
    // wakes it. A run nested inside a callback keeps a one-second bound, since Qt may not hand
    // it a wake-up whose handler is already on the stack.
    const double wait = depth_ == 0 ? kForever : 1.0;
    for (;;) {
      if (stopRequested(level)) {
        std::lock_guard<std::mutex> lock(m_);
        stopFlags_.pop_back();
        return;
      }
      pump(wait, level);
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!stopFlags_.empty()) stopFlags_.back() = true;
    }
    wake();
  }

  // Runs what is ready; when nothing was, waits up to timeoutSeconds (kForever: no bound) for
  // something to become ready and runs that. A run's pump also ends when stop() reaches it.
  RunLoop::RunResult pump(double timeoutSeconds, size_t stopLevel) {
    if (!isMain()) {
      if (inited_.load()) {
        std::fprintf(stderr, "ui: RunLoop::runOnce called off the main thread\n");
        return RunLoop::RunResult::TimedOut;
      }
      init();
    }
    ++depth_;
    const uint64_t before = handled_.load(std::memory_order_relaxed);
    auto handled = [&] { return handled_.load(std::memory_order_relaxed) != before; };
    drainAndRearm();
    // When nothing of ours was ready, a wait without bound lets Qt's waiting pass below take
    // what is ready now: a separate non-blocking pass first would cost every wake-up a second
    // poll. After work of ours, Qt's events still get their turn before the next pump.
    if (timeoutSeconds != kForever || handled()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      drainAndRearm();
    }
    if (!handled() && (timeoutSeconds > 0 || timeoutSeconds == kForever)) {
      using Clock = std::chrono::steady_clock;
      const bool bounded = timeoutSeconds != kForever;
      const auto deadline =
          Clock::now() + std::chrono::microseconds(static_cast<int64_t>((bounded ? timeoutSeconds : 0) * 1e6));
      for (;;) {
        if (stopLevel != kNoStopLevel && stopRequested(stopLevel)) break;
        // The outermost run sits inside no handler, so the loop's own timer (armed for the next
        // fire by every pass) and the wake-up descriptor wake it: it needs no guard of its own.
        std::optional<QTimer> guard;
        if (bounded) {
          const auto nowReal = Clock::now();
          if (nowReal >= deadline) break;
          int64_t waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - nowReal).count() + 1;
          // Our own timers may not be able to wake us (Qt does not re-enter a Qt timer whose
          // handler is on the stack, and this pump may be inside it), so bound the wait by the
          // next fire too.
          if (const auto due = nextDue()) {
            const uint64_t t = now();
            waitMs = std::min<int64_t>(waitMs, *due > t ? static_cast<int64_t>(*due - t) : 0);
          }
          guard.emplace();
          guard->setSingleShot(true);
          guard->setTimerType(Qt::PreciseTimer);
          guard->start(static_cast<int>(std::max<int64_t>(waitMs, 0)));
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        drainAndRearm();
        if (handled()) break;
      }
    }
    --depth_;
    return handled() ? RunLoop::RunResult::HandledSource : RunLoop::RunResult::TimedOut;
  }

  bool stopRequested(size_t level) const {
    std::lock_guard<std::mutex> lock(m_);
    return level < stopFlags_.size() && stopFlags_[level];
  }

  int depth() const { return depth_; }

  void reset() {
    std::vector<Timer::Callback> dropped;
    std::deque<Block> blocks;
    {
      std::lock_guard<std::mutex> lock(m_);
      for (auto& t : timers_) {
        t->valid_ = false;
        if (!t->running_) dropped.push_back(std::move(t->callback_));
      }
      timers_.clear();
      blocks.swap(queue_);
    }
  }

 private:
  struct Block {
    std::function<void()> fn;
    uint64_t readyAt;
    uint64_t seq;
  };

  static constexpr double kForever = -1;
  static constexpr size_t kNoStopLevel = static_cast<size_t>(-1);

  MainLoop() = default;

  void eraseTimer(const Timer* t) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [t](const auto& p) { return p.get() == t; }),
                  timers_.end());
  }

  mutable std::mutex m_;
  std::deque<Block> queue_;
  std::vector<std::shared_ptr<Timer>> timers_;
  uint64_t nextSeq_ = 1;
  std::vector<bool> stopFlags_;
  std::atomic<uint64_t> handled_{0};
  std::atomic<bool> wakePosted_{false};
  std::atomic<bool> inited_{false};
  std::atomic<std::thread::id> mainId_{};
  int wakeFd_ = -1;
  QSocketNotifier* wakeNotifier_ = nullptr;
  QTimer* dueTimer_ = nullptr;
  // What dueTimer_ was last armed for (main thread only): the loop clock's fire time and the
  // real time it should come at.
  uint64_t armedDue_ = 0;
  std::chrono::steady_clock::time_point armedRealFire_{};
  int armedIntervalMs_ = 0;
  int depth_ = 0;  // main thread only
};

}  // namespace detail

using detail::MainLoop;

Timer::~Timer() = default;
void Timer::invalidate() { MainLoop::get().invalidate(*this); }
bool Timer::isValid() const { return MainLoop::get().isValid(*this); }
double Timer::interval() const { return static_cast<double>(intervalMs_) / 1000.0; }
bool Timer::repeats() const { return repeats_; }
uint64_t Timer::fireTimeMs() const { return MainLoop::get().fireTime(*this); }

void RunLoop::initMainThread() { MainLoop::get().init(); }
bool RunLoop::isMainThread() { return MainLoop::get().isMain(); }

std::shared_ptr<Timer> RunLoop::scheduleTimer(double seconds, bool repeats, Timer::Callback callback) {
  return MainLoop::get().addTimer(seconds, repeats, std::move(callback), false);
}

void RunLoop::post(std::function<void()> block) { MainLoop::get().post(std::move(block)); }

void RunLoop::postAfter(double seconds, std::function<void()> block) {
  MainLoop::get().addTimer(
      seconds, false, [b = std::move(block)](Timer&) { b(); }, true);
}

RunLoop::RunResult RunLoop::runOnce(double timeoutSeconds) { return MainLoop::get().runOnce(timeoutSeconds); }
void RunLoop::run() { MainLoop::get().run(); }
void RunLoop::stop() { MainLoop::get().stop(); }

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(timeoutSeconds * 1e6));
  while (!done()) {
    const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) return done();
    runOnce(std::min(left, 0.05));
  }
  return true;
}

int RunLoop::depth() { return MainLoop::get().depth(); }
uint64_t RunLoop::nowMs() { return MainLoop::now(); }

void RunLoop::advanceClockForTest(int64_t ms) {
  PortTickAdvanceForTest(ms);
  clockChangedForTest();
}

void RunLoop::clockChangedForTest() {
  MainLoop& loop = MainLoop::get();
  if (loop.isMain()) loop.rearm();
  else loop.wake();
}

void RunLoop::resetForTest() { MainLoop::get().reset(); }

}  // namespace ui
