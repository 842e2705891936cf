#include "udx/BuffMapLists.h"

#include "port/PortTick.h"
#include "udx/Channel.h"
#include "udx/UdxBuff.h"

CBuffMapLists::CBuffMapLists(bool lock) { EnableLock(lock); }

CBuffMapLists::~CBuffMapLists() { Clear(); }

bool CBuffMapLists::Add(CUdxBuff* buff) { return Add(buff->GetSeq(), buff); }

bool CBuffMapLists::Add(uint32_t key, CUdxBuff* buff) {
  auto [it, inserted] = m_map.emplace(key, buff);
  (void)it;
  if (inserted) buff->AddRef();
  return inserted;
}

bool CBuffMapLists::Remove(uint32_t seq) {
  CUdxBuff* b = Take(seq);
  if (!b) return false;
  b->Release();
  return true;
}

CUdxBuff* CBuffMapLists::Take(uint32_t seq) {
  auto it = m_map.find(seq);
  if (it == m_map.end()) return nullptr;
  CUdxBuff* b = it->second;
  m_map.erase(it);
  return b;
}

CUdxBuff* CBuffMapLists::GetBuff(uint32_t seq) const {
  auto it = m_map.find(seq);
  return it == m_map.end() ? nullptr : it->second;
}

void CBuffMapLists::Clear() {
  Map old;
  old.swap(m_map);
  for (auto& kv : old) kv.second->Release();
}


int CBuffMapLists::GetSendBuffs(std::vector<CUdxBuff*>& out, uint32_t base, int n, CChannel* channel, int kind) {
  (void)channel;
  if (n <= 0) return 0;
  std::vector<CUdxBuff*> fresh, timedOut, lost;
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
  const size_t before = out.size();
  for (auto* v : {&fresh, &timedOut, &lost})
    for (CUdxBuff* b : *v)
      if (static_cast<int>(out.size() - before) < n) out.push_back(b);
  return static_cast<int>(out.size() - before);
}
