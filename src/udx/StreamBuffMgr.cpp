#include "udx/StreamBuffMgr.h"

#include <vector>

#include "udx/UdxBuff.h"

CStreamBuffMgr::CStreamBuffMgr() { EnableLock(true); }

CStreamBuffMgr::~CStreamBuffMgr() { Clear(); }

void CStreamBuffMgr::AddBuff(int id, CUdxBuff* buff) {
  buff->AddRef();
  CAutoPortFlexLock_PTR guard(this);
  auto [it, made] = m_streams.try_emplace(id);
  if (made) it->second.round = m_round;
  if (it->second.queue.empty()) m_active.insert(id);
  it->second.queue.push_back(buff);
  ++m_total;
}

CUdxBuff* CStreamBuffMgr::GetBuff() {
  CAutoPortFlexLock_PTR guard(this);
  return TakeNext();
}

int CStreamBuffMgr::GetBuffs(std::vector<CUdxBuff*>& out, int n) {
  CAutoPortFlexLock_PTR guard(this);
  int taken = 0;
  while (taken < n) {
    CUdxBuff* b = TakeNext();
    if (b == nullptr) break;
    out.push_back(b);
    ++taken;
  }
  return taken;
}

CUdxBuff* CStreamBuffMgr::TakeNext() {
  if (m_active.empty()) return nullptr;
  // At most two sweeps: the rest of the current round, then (after the round moves on) a whole
  // new round, in which every active stream is eligible.
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (auto it = m_active.upper_bound(m_cursor); it != m_active.end(); ++it) {
      Stream& s = m_streams[*it];
      if (s.round >= m_round) continue;  // already sent in this round, or new in it
      CUdxBuff* b = s.queue.front();
      s.queue.pop_front();
      --m_total;
      // One packet per round, however long the stream waited with an empty queue.
      s.round = m_round;
      m_cursor = *it;
      if (s.queue.empty()) m_active.erase(it);
      return b;
    }
    // Nothing left to give in this round while queues hold packets: the next round starts.
    ++m_round;
    if (m_round > kMaxRound) {
      for (auto& kv : m_streams) kv.second.round = 0;
      m_round = 1;
    }
    m_cursor = -1;
  }
  return nullptr;  // unreachable: in a new round every active stream is eligible
}

int CStreamBuffMgr::GetBuffSize(int id) {
  CAutoPortFlexLock_PTR guard(this);
  auto it = m_streams.find(id);
  return it == m_streams.end() ? 0 : static_cast<int>(it->second.queue.size());
}

int CStreamBuffMgr::GetTotal() {
  CAutoPortFlexLock_PTR guard(this);
  return m_total;
}

uint32_t CStreamBuffMgr::GetRound() {
  CAutoPortFlexLock_PTR guard(this);
  return m_round;
}

void CStreamBuffMgr::RemoveStreamBuffs(int id) {
  std::deque<CUdxBuff*> old;
  {
    CAutoPortFlexLock_PTR guard(this);
    auto it = m_streams.find(id);
    if (it == m_streams.end()) return;
    old.swap(it->second.queue);
    m_total -= static_cast<int>(old.size());
    m_streams.erase(it);
    m_active.erase(id);
  }
  for (CUdxBuff* b : old) b->Release();
}

void CStreamBuffMgr::Clear() {
  std::vector<CUdxBuff*> old;
  {
    CAutoPortFlexLock_PTR guard(this);
    for (auto& kv : m_streams)
      for (CUdxBuff* b : kv.second.queue) old.push_back(b);
    m_streams.clear();
    m_active.clear();
    m_total = 0;
    m_round = 0;
    m_cursor = -1;
  }
  for (CUdxBuff* b : old) b->Release();
}
