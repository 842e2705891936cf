/*
 * Stores packets by sequence number in a ring of slots, with an ordered map for keys whose slot is
 * occupied. A key lives in at most one of the two, and m_nCount covers both. The reference taken
 * in Add is given up through Remove or Clear, or handed to the caller by Take. GetSendBuffs picks
 * packets for the wire and leaves them stored.
 */
#include "udx/BuffMapLists.h"

#include "port/PortTick.h"
#include "udx/Channel.h"
#include "udx/UdxAssert.h"
#include "udx/UdxBuff.h"

CBuffMapLists::CBuffMapLists(bool lock) { EnableLock(lock); }

CBuffMapLists::~CBuffMapLists() { Clear(); }

void CBuffMapLists::SetRingSize(uint32_t n) {
  // A key's slot depends on the mask, so keys already stored would no longer be found after a
  // change. As for sizes, n = 100 gives 128 slots, and anything above 2^20 stays at 2^20.
  UDX_ASSERT(m_nCount == 0);
  uint32_t r = 64;
  while (r < n && r < (1u << 20)) r <<= 1;
  if (r == m_nRing) return;
  m_nRing = r;
  m_nMask = r - 1;
  m_pSlots.reset();
}

bool CBuffMapLists::Add(CUdxBuff* buff) { return Add(buff->GetSeq(), buff); }

bool CBuffMapLists::Add(uint32_t key, CUdxBuff* buff) {
  if (!m_pSlots) m_pSlots.reset(new Slot[m_nRing]);
  Slot& s = m_pSlots[key & m_nMask];
  if (s.buff == nullptr) {
    // An empty slot does not prove the key absent. With 64 slots, keys 5 and 69 share slot 5; once
    // 5 is taken out, 69 is still in the overflow and a second 69 must be refused.
    if (!m_overflow.empty() && m_overflow.count(key)) return false;
    s.key = key;
    s.buff = buff;
  } else {
    if (s.key == key) return false;
    if (!m_overflow.emplace(key, buff).second) return false;
  }
  buff->AddRef();
  ++m_nCount;
  return true;
}

CUdxBuff* CBuffMapLists::FindOverflow(uint32_t seq) const {
  auto it = m_overflow.find(seq);
  return it == m_overflow.end() ? nullptr : it->second;
}

bool CBuffMapLists::Remove(uint32_t seq) {
  CUdxBuff* b = Take(seq);
  if (!b) return false;
  b->Release();
  return true;
}

CUdxBuff* CBuffMapLists::Take(uint32_t seq) {
  if (m_pSlots) {
    Slot& s = m_pSlots[seq & m_nMask];
    if (s.buff && s.key == seq) {
      CUdxBuff* b = s.buff;
      s.buff = nullptr;
      --m_nCount;
      return b;
    }
  }
  if (m_overflow.empty()) return nullptr;
  auto it = m_overflow.find(seq);
  if (it == m_overflow.end()) return nullptr;
  CUdxBuff* b = it->second;
  m_overflow.erase(it);
  --m_nCount;
  return b;
}

void CBuffMapLists::Clear() {
  // References are released last, when the set is already empty, so a Release that reaches back
  // here finds it consistent.
  std::vector<CUdxBuff*> old;
  old.reserve(static_cast<size_t>(m_nCount));
  if (m_pSlots) {
    for (uint32_t i = 0; i < m_nRing && static_cast<int>(old.size()) < m_nCount; ++i) {
      if (m_pSlots[i].buff) old.push_back(m_pSlots[i].buff);
      m_pSlots[i].buff = nullptr;
    }
  }
  for (auto& kv : m_overflow) old.push_back(kv.second);
  m_overflow.clear();
  m_nCount = 0;
  for (CUdxBuff* b : old) b->Release();
}

void CBuffMapLists::ForEach(const std::function<void(uint32_t, CUdxBuff*)>& fn) const {
  if (m_pSlots)
    for (uint32_t i = 0; i < m_nRing; ++i)
      if (m_pSlots[i].buff) fn(m_pSlots[i].key, m_pSlots[i].buff);
  for (auto& kv : m_overflow) fn(kv.first, kv.second);
}

int CBuffMapLists::GetSendBuffs(std::vector<CUdxBuff*>& out, uint32_t base, int n, CChannel* channel, int kind,
                                const uint32_t* firstNew, uint32_t end) {
  (void)channel;
  if (n <= 0 || m_nCount == 0) return 0;
  const size_t before = out.size();
  if (kind == CChannel::KIND_NEW && firstNew) {
    // Every packet before firstNew went to the wire, and every one from it on is new: the first
    // n of those are the selection.
    for (uint32_t s = *firstNew; s != end && static_cast<int>(out.size() - before) < n; ++s) {
      // The walk ends on equality with end, so it also crosses the wrap from 0xFFFFFFFF to 0;
      // firstNew must not lie past end.
      CUdxBuff* b = GetBuff(s);
      if (b && !b->m_bAcked && b->m_nSendCount == 0 && b->m_nState == CUdxBuff::STATE_NEW) out.push_back(b);
    }
    return static_cast<int>(out.size() - before);
  }
  std::vector<CUdxBuff*> fresh, timedOut, lost;
  // Unsigned subtraction keeps ages right when the tick wraps: sent at 0xFFFFFFF0 and now 0x10
  // gives 32 ms.
  const uint32_t now = GetTickCount();
  const int total = GetCount();
  int seen = 0, chosen = 0;
  for (int i = 0; i < CChannel::kMaxScan && seen < total && chosen < n; ++i) {
    CUdxBuff* b = GetBuff(base + static_cast<uint32_t>(i));
    if (!b) continue;
    ++seen;
    if (b->m_bAcked) continue;
    if (b->m_nSendCount == 0 && b->m_nState == CUdxBuff::STATE_NEW) {
      if (kind != CChannel::KIND_OLD) {
        fresh.push_back(b);
        ++chosen;
      }
    } else if (b->m_nState == CUdxBuff::STATE_SENT && kind != CChannel::KIND_NEW) {
      if (b->m_nNackCount >= CChannel::kMaxLostSegment) {
        b->m_bFastResend = 1;
        lost.push_back(b);
        ++chosen;
      } else if (now - b->m_dwTick > b->m_dwRto) {
        b->m_bFastResend = 0;
        timedOut.push_back(b);
        ++chosen;
      }
    }
  }
  // The chosen count already capped the three groups together at n, so this order decides the
  // sequence in out, not which packets go.
  for (auto* v : {&fresh, &timedOut, &lost})
    for (CUdxBuff* b : *v)
      if (static_cast<int>(out.size() - before) < n) out.push_back(b);
  return static_cast<int>(out.size() - before);
}
