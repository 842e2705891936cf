/*
 * Holds messages from numbering to acknowledgement on the sending side, and from arrival to
 * in-order delivery on the receiving side. Both lists move a base forward over a map keyed by
 * identifier, stopping at the first gap, and hand each finished packet to the owning socket before
 * releasing it. The send list locks its map; the receive list does not, so its caller must hold
 * the socket's lock.
 */
#include "udx/UdxMsgList.h"

#include <cstring>

#include "udx/UdxAssert.h"
#include "udx/UdxBuff.h"
#include "udx/UdxSocket.h"

CUdxSendMsgList::CUdxSendMsgList() = default;

void CUdxSendMsgList::AddBuff(CUdxBuff* buff) {
  CAutoPortFlexLock_PTR guard(&m_map);
  std::memset(buff->GetBuff(), 0, 10);
  buff->SetCtrl(UdxMakeCtrl(UDX_MSG, 0));
  buff->SetSeq(m_dwNextId);
  buff->m_nType = UDX_MSG;
  m_map.Add(m_dwNextId, buff);
  m_nHeld.store(m_map.GetCount(), std::memory_order_release);
  m_dwNextId = UdxMsgIdNext(m_dwNextId);
}

CUdxBuff* CUdxSendMsgList::GetSendBuff(int index) {
  UDX_ASSERT(index < m_size);
  CAutoPortFlexLock_PTR guard(&m_map);
  uint32_t id = m_dwBase;
  for (int i = 0; i < index; ++i) id = UdxMsgIdNext(id);
  CUdxBuff* b = m_map.GetBuff(id);
  if (!b || b->m_bAcked) return nullptr;
  b->AddRef();
  return b;
}

// With base 5 and a window of 2, id 7 acknowledges 5 and 6 and moves the base to 7; id 8 is
// ignored. Across the wrap, base 268435454 and id 0 are at distance 1.
void CUdxSendMsgList::CheckMsgBuff(uint32_t id) {
  if (id >= UDX_MSG_ID_MOD) return;
  CAutoPortFlexLock_PTR guard(&m_map);
  // The peer can only have seen the messages of the window, so its next expected identifier
  // lies within base .. base + m_size; anything else is stale or forged and acknowledges nothing.
  const uint32_t dist = UdxMsgIdDistance(m_dwBase, id);
  if (dist == 0 || dist > static_cast<uint32_t>(m_size)) return;
  uint32_t cur = m_dwBase;
  for (uint32_t k = 0; k < dist; ++k, cur = UdxMsgIdNext(cur)) {
    if (CUdxBuff* b = m_map.GetBuff(cur)) b->m_bAcked = 1;
  }
  for (;;) {
    CUdxBuff* b = m_map.GetBuff(m_dwBase);
    if (!b || !b->m_bAcked) break;
    b = m_map.Take(m_dwBase);
    m_nHeld.store(m_map.GetCount(), std::memory_order_release);
    if (m_pOwner) m_pOwner->InternalSendedUdxBuff(b);
    b->Release();
    m_dwBase = UdxMsgIdNext(m_dwBase);
  }
}

void CUdxSendMsgList::Reset() {
  CAutoPortFlexLock_PTR guard(&m_map);
  m_map.Clear();
  m_nHeld.store(0, std::memory_order_release);
  m_dwNextId = 0;
  m_dwBase = 0;
}

int CUdxSendMsgList::GetCount() {
  CAutoPortFlexLock_PTR guard(&m_map);
  return m_map.GetCount();
}

bool CUdxReadMsgList::AddBuff(CUdxBuff* buff) {
  const uint32_t id = buff->GetSeq();
  if (id >= UDX_MSG_ID_MOD) return false;
  // Below the base (already delivered) or at/after base + window: ignored.
  if (UdxMsgIdDistance(m_dwBase, id) >= static_cast<uint32_t>(m_nWindow)) return false;
  if (!m_map.Add(id, buff)) return false;
  CheckReadBuff();
  return true;
}

// Take returns null at a gap, which ends the loop. With base 3 and messages 4 and 5 held, the
// arrival of 3 delivers all three and leaves the base at 6.
void CUdxReadMsgList::CheckReadBuff() {
  while (CUdxBuff* b = m_map.Take(m_dwBase)) {
    if (m_pOwner) m_pOwner->InternalArrivedUdxBuff(b);
    b->Release();
    m_dwBase = UdxMsgIdNext(m_dwBase);
  }
}

void CUdxReadMsgList::Reset() {
  m_map.Clear();
  m_dwBase = 0;
}
