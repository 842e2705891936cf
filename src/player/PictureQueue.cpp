// The picture queue.
#include "player/PictureQueue.h"

#include <cassert>

// Pictures pass from a writer to a reader through a ring of slots under one mutex: WaitWritable
// reserves the slot at windex_, Push or CancelWrite ends the reservation, and NextLocked frees a
// place and wakes the waits.
int PictureQueue::WaitWritable(const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [&] { return size_ < kMaxQueued || stop(); });
  if (stop()) return -1;
  writing_ = true;
  return windex_;
}

void PictureQueue::Push() {
  std::lock_guard<std::mutex> g(m_);
  assert(size_ < kSlots - 1 && "size_ < kSlots - 1");
  windex_ = (windex_ + 1) % kSlots;
  ++size_;
  writing_ = false;
}

void PictureQueue::CancelWrite() {
  std::lock_guard<std::mutex> g(m_);
  writing_ = false;
}

void PictureQueue::WaitEmpty(const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [&] { return size_ == 0 || stop(); });
}

// Taking the mutex first means a waiter that has just found stop() false is already asleep when
// the notify comes, so the wake is not lost.
void PictureQueue::Signal() {
  { std::lock_guard<std::mutex> g(m_); }
  cv_.notify_all();
}

void PictureQueue::NextLocked() {
  assert(size_ > 0 && "size_ > 0");
  rindex_ = (rindex_ + 1) % kSlots;
  --size_;
  cv_.notify_all();
}

bool PictureQueue::PrevLocked(int serial) {
  // Adding kSlots - 1 steps back without going negative: from 0, (0 + 3) % 4 gives 3.
  const int prev = (rindex_ + kSlots - 1) % kSlots;
  // The slot being written counts as taken: the step back may never reach it.
  if (size_ + (writing_ ? 1 : 0) >= kSlots - 1 || slots_[prev].serial != serial || !slots_[prev].image) return false;
  rindex_ = prev;
  ++size_;
  return true;
}

int PictureQueue::Size() {
  std::lock_guard<std::mutex> g(m_);
  return size_;
}

void PictureQueue::FreeAll() {
  std::lock_guard<std::mutex> g(m_);
  for (auto& s : slots_) s.image.reset();
}
