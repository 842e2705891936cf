// The packet queue.
#include "player/PacketQueue.h"

#include <cassert>

PacketQueue::~PacketQueue() { Flush(); }

// Owns entry.pkt whatever the outcome: an aborted queue frees it and returns -1, so callers must
// not free it again.
int PacketQueue::PutEntry(QueuedPacket entry) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (abort_) {
      av_packet_free(&entry.pkt);
      return -1;
    }
    // The serial rises before the stamp, so a flush entry already carries the new one: after
    // packets with serial 1, the flush and what follows it get 2.
    if (entry.flush) ++serial_;
    entry.serial = serial_;
    if (entry.pkt) {
      ++nb_packets_;
      // Cannot overflow: the read thread stops filling at 15 MiB over all queues, and only
      // real-time inputs (which this player does not open) lift that bound.
      size_ += entry.pkt->size + static_cast<int>(sizeof(QueuedPacket));
    }
    q_.push_back(entry);
  }
  cv_.notify_one();
  return 0;
}

// On success or failure pkt ends up blank, so the caller can reuse it without an unref.
int PacketQueue::Put(AVPacket* pkt) {
  AVPacket* own = av_packet_alloc();
  if (!own) {
    av_packet_unref(pkt);
    return -1;
  }
  // The queue keeps the data whatever buffer the demuxer read it into.
  if (av_packet_make_refcounted(pkt) < 0) {
    av_packet_unref(pkt);
    av_packet_free(&own);
    return -1;
  }
  av_packet_move_ref(own, pkt);
  QueuedPacket e;
  e.pkt = own;
  return PutEntry(e);
}

int PacketQueue::PutNullPacket(int stream_index) {
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return -1;
  pkt->stream_index = stream_index;
  QueuedPacket e;
  e.pkt = pkt;
  return PutEntry(e);
}

int PacketQueue::PutFlush(double skip_until) {
  QueuedPacket e;
  e.flush = true;
  e.skip_until = skip_until;
  return PutEntry(e);
}

// Returns 1 with an entry, 0 if empty and not blocking, -1 once aborted, even with entries left.
// The caller then owns out->pkt.
int PacketQueue::Get(QueuedPacket* out, bool block) {
  {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      if (abort_) return -1;
      if (!q_.empty()) break;
      if (!block) return 0;
      cv_.wait(g);
    }
    *out = q_.front();
    q_.pop_front();
    if (out->pkt) {
      --nb_packets_;
      size_ -= out->pkt->size + static_cast<int>(sizeof(QueuedPacket));
      assert(nb_packets_ >= 0 && size_ >= 0 && "nb_packets_ >= 0 && size_ >= 0");
    }
  }
  // Called with the mutex released, so the callback may use the queue's own methods without
  // deadlock.
  if (on_take_) on_take_();
  return 1;
}

// Leaves the serial alone; the packets are freed after the lock is released.
void PacketQueue::Flush() {
  std::deque<QueuedPacket> dropped;
  {
    std::lock_guard<std::mutex> g(m_);
    dropped.swap(q_);
    nb_packets_ = 0;
    size_ = 0;
  }
  for (auto& e : dropped) av_packet_free(&e.pkt);
}

void PacketQueue::Abort() {
  {
    std::lock_guard<std::mutex> g(m_);
    abort_ = true;
  }
  cv_.notify_all();
}

void PacketQueue::Start() {
  {
    std::lock_guard<std::mutex> g(m_);
    abort_ = false;
  }
  // Must follow the clearing of abort_, since PutEntry refuses entries while it is set.
  PutFlush();
}

int PacketQueue::NbPackets() const {
  std::lock_guard<std::mutex> g(m_);
  return nb_packets_;
}

int PacketQueue::Size() const {
  std::lock_guard<std::mutex> g(m_);
  return size_;
}

// An entry with a lower serial was queued before the latest flush entry.
int PacketQueue::Serial() const {
  std::lock_guard<std::mutex> g(m_);
  return serial_;
}

bool PacketQueue::Aborted() const {
  std::lock_guard<std::mutex> g(m_);
  return abort_;
}
