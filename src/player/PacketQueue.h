// PacketQueue: the demuxed packets of one stream on their way to its decoder, with a serial
// that each flush raises, so a decoder can tell the packets of an earlier seek from current ones.
#pragma once

#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
}

// One entry handed out by Get. A flush marker has no packet: the decoder resets on it.
struct QueuedPacket {
  AVPacket* pkt = nullptr;  // owned by the holder (av_packet_free); null for a flush marker
  int serial = 0;
  bool flush = false;
  // Flush markers of an accurate seek: frames before this time (seconds) are decoded, not shown.
  double skip_until = NAN;
};

class PacketQueue {
 public:
  PacketQueue() = default;
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Appends a packet, moving its data into the queue (the caller's packet is left blank);
  // -1 when the queue is aborted (the packet's data is dropped).
  int Put(AVPacket* pkt);
  // Appends an empty packet of that stream: the decoder drains its delayed frames on it.
  int PutNullPacket(int stream_index);
  // Raises the serial and appends a flush marker carrying the skip target.
  int PutFlush(double skip_until = NAN);
  // 1 with the first entry moved into *out, 0 when empty and not blocking, -1 when aborted.
  // A blocking get waits until an entry arrives or the queue is aborted.
  int Get(QueuedPacket* out, bool block);
  // Drops every entry (count and size go to 0; the serial stays).
  void Flush();
  // Marks the queue aborted and wakes every waiter.
  void Abort();
  // Clears the abort mark and puts a flush marker (a new queue starts aborted).
  void Start();

  int NbPackets() const;
  int Size() const;  // payload bytes plus one entry record per packet
  int Serial() const;
  bool Aborted() const;

  // Called after every entry a Get takes, outside the queue's lock (the read thread's wake-up).
  void SetOnTake(std::function<void()> on_take) { on_take_ = std::move(on_take); }

 private:
  int PutEntry(QueuedPacket entry);

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<QueuedPacket> q_;
  int nb_packets_ = 0;
  int size_ = 0;
  int serial_ = 0;
  bool abort_ = true;
  std::function<void()> on_take_;
};
