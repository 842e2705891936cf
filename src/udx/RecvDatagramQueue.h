// Datagrams handed over from the thread that reads a shared socket to the socket thread: short
// control datagrams (acknowledgements and the like) as bytes in one arena, others as packets.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <vector>

class CUdxBuff;

class CRecvDatagramQueue {
 public:
  // Control datagrams up to this length travel as bytes (an acknowledgement of the largest
  // window is 146).
  static constexpr int kInlineMax = 160;

  struct Entry {
    CUdxBuff* buff;  // a packet that holds the datagram (one reference), or null: bytes in the arena
    sockaddr_in from;
    uint32_t off;  // into the arena
    int len;
  };

  CRecvDatagramQueue() = default;
  ~CRecvDatagramQueue();
  CRecvDatagramQueue(const CRecvDatagramQueue&) = delete;
  CRecvDatagramQueue& operator=(const CRecvDatagramQueue&) = delete;

  // Any thread: appends a batch under one lock. Packets come with one reference, which the queue
  // takes over; datagrams without a packet are copied into the arena (len <= kInlineMax).
  struct In {
    CUdxBuff* buff;
    const sockaddr_in* from;
    const uint8_t* data;
    int len;
  };
  void AddBatch(const In* in, int count);

  // Socket thread: calls fn(entry, bytes) for up to max queued datagrams, oldest first, and
  // returns how many; bytes is the arena copy for entries without a packet. A packet's reference
  // passes to fn. What is left stays first in line for the next call.
  template <class Fn>
  int Take(int max, Fn&& fn) {
    int n = 0;
    while (n < max) {
      if (m_nPos == m_taken.size()) {
        Refill();
        if (m_taken.empty()) break;
      }
      const Entry& e = m_taken[m_nPos++];
      fn(e, e.buff ? nullptr : m_takenBytes.data() + e.off);
      ++n;
    }
    return n;
  }
  // Socket thread: datagrams taken from the shared side but not yet handed out.
  bool HasTaken() const { return m_nPos < m_taken.size(); }

  // Releases every queued packet (no thread uses the queue meanwhile).
  void Clear();

 private:
  void Refill();

  std::mutex m_lock;
  std::vector<Entry> m_entries;  // under m_lock
  std::vector<uint8_t> m_bytes;  // under m_lock
  // Socket thread only: the batch being handed out.
  std::vector<Entry> m_taken;
  std::vector<uint8_t> m_takenBytes;
  size_t m_nPos = 0;
};
