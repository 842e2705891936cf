// Packets keyed by their 32-bit sequence number (bytes 6-9), each held with one reference:
// a channel's in-flight, acknowledged and ahead-of-order sets and the message lists.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "udx/PortFlexLock.h"

class CChannel;
class CUdxBuff;

class CBuffMapLists : public CPortFlexLock {
 public:
  using Map = std::map<uint32_t, CUdxBuff*>;

  explicit CBuffMapLists(bool lock = false);
  ~CBuffMapLists();
  CBuffMapLists(const CBuffMapLists&) = delete;
  CBuffMapLists& operator=(const CBuffMapLists&) = delete;

  // Refuses (false) a key already present; otherwise takes a reference and stores.
  bool Add(CUdxBuff* buff);
  bool Add(uint32_t key, CUdxBuff* buff);
  // Erases and releases; false when absent.
  bool Remove(uint32_t seq);
  // Erases without releasing: the caller receives the map's reference. Null when absent.
  CUdxBuff* Take(uint32_t seq);
  CUdxBuff* GetBuff(uint32_t seq) const;
  bool Exist(uint32_t seq) const { return m_map.count(seq) != 0; }
  int GetCount() const { return static_cast<int>(m_map.size()); }
  void Clear();

  // Selection for a sending pass: walks base, base + 1, ... (at most 1024 positions, until every
  // stored packet was seen or n were chosen), skipping acknowledged packets. New packets (never
  // sent) qualify for kinds 0 and 1; sent ones for kinds 1 and 2 when lost (at least 2 negative
  // acknowledgements: fast-resend flag set) or past their time-out (flag cleared). Appends new,
  // then timed-out, then lost packets, at most n, without references; returns how many.
  int GetSendBuffs(std::vector<CUdxBuff*>& out, uint32_t base, int n, CChannel* channel, int kind);

  Map& GetMap() { return m_map; }

 private:
  Map m_map;
};
