// The subtitle queue.
#include "player/SubPictureQueue.h"

#include <cassert>

// Runs a ring of subtitle slots: the writer fills the slot from WaitWritable and then calls Push,
// and popping or clearing frees the subtitle data.
SubPictureQueue::~SubPictureQueue() { Clear(); }

SubPicture* SubPictureQueue::WaitWritable(const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [&] { return size_ < kSlots || stop(); });
  if (stop()) return nullptr;
  return &slots_[windex_];
}

void SubPictureQueue::Push() {
  std::lock_guard<std::mutex> g(m_);
  assert(size_ < kSlots && "size_ < kSlots");
  windex_ = (windex_ + 1) % kSlots;
  ++size_;
}

// The empty lock lets a writer that has just found stop() false reach its wait first, so the
// notify is not lost.
void SubPictureQueue::Signal() {
  { std::lock_guard<std::mutex> g(m_); }
  cv_.notify_all();
}

void SubPictureQueue::PopLocked() {
  assert(size_ > 0 && "size_ > 0");
  avsubtitle_free(&slots_[rindex_].sub);
  rindex_ = (rindex_ + 1) % kSlots;
  --size_;
  cv_.notify_all();
}

int SubPictureQueue::Size() {
  std::lock_guard<std::mutex> g(m_);
  return size_;
}

void SubPictureQueue::Clear() {
  std::lock_guard<std::mutex> g(m_);
  while (size_ > 0) PopLocked();
}
