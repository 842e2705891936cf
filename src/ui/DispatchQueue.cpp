#include "ui/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "ui/RunLoop.h"

namespace ui {

namespace {

thread_local const DispatchQueue* tCurrentQueue = nullptr;

// Every queue thread in the process, so shut-down and tests can wait for them. A thread is
// counted out when its last job has run; it stays in the list until someone joins it (the
// next spawn joins those that have finished, waitForIdle joins all).
std::mutex gThreadsMutex;
std::condition_variable gThreadsIdle;
int gThreads = 0;
// Never destroyed: a process that ends without waiting leaves its threads as they are (a
// joinable std::thread destroyed at exit would end the process).
std::list<std::thread>& gThreadList = *new std::list<std::thread>;
std::vector<std::thread::id>& gFinished = *new std::vector<std::thread::id>;

// Takes the threads that have counted themselves out off the list (gThreadsMutex held).
std::vector<std::thread> TakeFinishedThreads() {
  std::vector<std::thread> out;
  for (const std::thread::id id : gFinished)
    for (auto it = gThreadList.begin(); it != gThreadList.end(); ++it)
      if (it->get_id() == id) {
        out.push_back(std::move(*it));
        gThreadList.erase(it);
        break;
      }
  gFinished.clear();
  return out;
}

void JoinAll(std::vector<std::thread>& threads) {
  for (std::thread& t : threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

// One-shot completion flag used by the synchronous hand-offs.
struct Completion {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;

  void signal() {
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return done; });
  }
};

}  // namespace

struct DispatchQueue::State {
  std::mutex m;
  std::deque<std::function<void()>> jobs;
  int width = 1;
  int running = 0;
};

DispatchQueue::DispatchQueue(std::string label, int width) : label_(std::move(label)), state_(new State) {
  state_->width = width < 1 ? 1 : width;
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), 1));
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label, int width) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), width));
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
  static const std::shared_ptr<DispatchQueue> q = concurrent("global", 4);
  return q;
}

void DispatchQueue::async(std::function<void()> job) {
  if (!job) return;
  bool spawn = false;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->jobs.push_back(std::move(job));
    if (state_->running < state_->width && static_cast<size_t>(state_->running) < state_->jobs.size()) {
      ++state_->running;
      spawn = true;
    }
  }
  if (!spawn) return;
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(gThreadsMutex);
    ++gThreads;
    finished = TakeFinishedThreads();
    gThreadList.emplace_back([self = shared_from_this()]() mutable {
      self->worker();
      self.reset();  // the queue may end here, before the thread is counted out
      std::lock_guard<std::mutex> lock(gThreadsMutex);
      gFinished.push_back(std::this_thread::get_id());
      if (--gThreads == 0) gThreadsIdle.notify_all();
    });
  }
  JoinAll(finished);
}

void DispatchQueue::worker() {
  // Thread names are at most 15 characters.
  pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
  tCurrentQueue = this;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(state_->m);
      if (state_->jobs.empty()) {
        --state_->running;
        break;
      }
      job = std::move(state_->jobs.front());
      state_->jobs.pop_front();
    }
    job();
  }
  tCurrentQueue = nullptr;
}

void DispatchQueue::sync(std::function<void()> job) {
  if (!job) return;
  if (isCurrent()) {
    std::fprintf(stderr, "ui: sync onto queue \"%s\" from its own job; running inline\n", label_.c_str());
    job();
    return;
  }
  auto done = std::make_shared<Completion>();
  async([&job, done] {
    job();
    done->signal();
  });
  done->wait();
}

bool DispatchQueue::isCurrent() const { return tCurrentQueue == this; }

std::string DispatchQueue::currentLabel() { return tCurrentQueue ? tCurrentQueue->label_ : std::string(); }

bool DispatchQueue::waitForIdle(double timeoutSeconds) {
  std::vector<std::thread> finished;
  bool idle;
  {
    std::unique_lock<std::mutex> lock(gThreadsMutex);
    idle = gThreadsIdle.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [] { return gThreads == 0; });
    finished = TakeFinishedThreads();
  }
  // Every thread counted out has nothing left but its own end: joined here, it has ended (its
  // thread-local objects destroyed) when this returns.
  JoinAll(finished);
  return idle;
}

void dispatchMainAsync(std::function<void()> block) { RunLoop::post(std::move(block)); }

void dispatchMainSync(std::function<void()> block) {
  if (!block) return;
  if (RunLoop::isMainThread()) {
    block();
    return;
  }
  auto done = std::make_shared<Completion>();
  RunLoop::post([&block, done] {
    block();
    done->signal();
  });
  done->wait();
}

void dispatchMainAfter(double seconds, std::function<void()> block) { RunLoop::postAfter(seconds, std::move(block)); }

}  // namespace ui
