// Packets keyed by their 32-bit sequence number (bytes 6-9), each held with one reference:
// a channel's in-flight, acknowledged and ahead-of-order sets and the message lists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "udx/PortFlexLock.h"

class CChannel;
class CUdxBuff;

// The keys a channel holds at once lie within one window, so they live in a ring indexed by the
// key's low bits (constant time, no allocation per packet); a key whose slot is taken by another
// (a set wider than the ring, as a message list can be) goes to an ordered overflow map.
class CBuffMapLists : public CPortFlexLock {
 public:
  static constexpr uint32_t kDefaultRing = 1024;

  explicit CBuffMapLists(bool lock = false);
  ~CBuffMapLists();
  CBuffMapLists(const CBuffMapLists&) = delete;
  CBuffMapLists& operator=(const CBuffMapLists&) = delete;

  // Ring size: the power of two at least n (64 at least); only while the set is empty.
  void SetRingSize(uint32_t n);

  // Refuses (false) a key already present; otherwise takes a reference and stores.
  bool Add(CUdxBuff* buff);
  bool Add(uint32_t key, CUdxBuff* buff);
  // Erases and releases; false when absent.
  bool Remove(uint32_t seq);
  // Erases without releasing: the caller receives the map's reference. Null when absent.
  CUdxBuff* Take(uint32_t seq);
  CUdxBuff* GetBuff(uint32_t seq) const {
    if (m_pSlots) {
      const Slot& s = m_pSlots[seq & m_nMask];
      if (s.buff && s.key == seq) return s.buff;
    }
    return m_overflow.empty() ? nullptr : FindOverflow(seq);
  }
  bool Exist(uint32_t seq) const { return GetBuff(seq) != nullptr; }
  int GetCount() const { return m_nCount; }
  void Clear();
  // Every stored packet with its key, in no particular order.
  void ForEach(const std::function<void(uint32_t, CUdxBuff*)>& fn) const;

  // Selection for a sending pass: walks base, base + 1, ... (at most 1024 positions, until every
  // stored packet was seen or n were chosen), skipping acknowledged packets. New packets (never
  // sent) qualify for kinds 0 and 1; sent ones for kinds 1 and 2 when lost (at least 2 negative
  // acknowledgements: fast-resend flag set) or past their time-out (flag cleared). Appends new,
  // then timed-out, then lost packets, at most n, without references; returns how many.
  // firstNew, when the caller knows it, is the lowest sequence number that may still be new
  // (every packet before it has been handed to the wire); kind 0 starts there.
  int GetSendBuffs(std::vector<CUdxBuff*>& out, uint32_t base, int n, CChannel* channel, int kind,
                   const uint32_t* firstNew = nullptr, uint32_t end = 0);

 private:
  struct Slot {
    uint32_t key = 0;
    CUdxBuff* buff = nullptr;
  };
  CUdxBuff* FindOverflow(uint32_t seq) const;

  std::unique_ptr<Slot[]> m_pSlots;  // made on the first Add
  uint32_t m_nRing = kDefaultRing;
  uint32_t m_nMask = kDefaultRing - 1;
  std::map<uint32_t, CUdxBuff*> m_overflow;
  int m_nCount = 0;
};
