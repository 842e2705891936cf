#include "udx/Channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "port/PortTick.h"
#include "udx/Bew.h"
#include "udx/Rtt.h"
#include "udx/UdxAssert.h"
#include "udx/UdxBuff.h"
#include "udx/UdxCfg.h"
#include "udx/UdxInfo.h"
#include "udx/UdxSocket.h"
#include "udx/UdxStats.h"

CChannel::CChannel() = default;

CChannel::~CChannel() = default;

void CChannel::SetOwner(CUdxSocket* owner, bool send) {
  m_pOwner = owner;
  bSend = send;
}

void CChannel::Reset() {
  m_mapSend.Clear();
  m_mapAcked.Clear();
  m_mapRead.Clear();
  int window = m_pOwner ? m_pOwner->GetUdxCfg()->nWndSize : UDX_DEFAULT_WINDOW;
  // The bitmap carries window / 8 bytes in one length byte.
  window = std::clamp(window, UDX_MIN_WINDOW, UDX_MAX_WINDOW);
  m_nWindow = window;
  m_mapSend.SetRingSize(static_cast<uint32_t>(window));
  m_mapAcked.SetRingSize(static_cast<uint32_t>(window));
  m_mapRead.SetRingSize(static_cast<uint32_t>(window));
  m_dwBase = m_dwPrevBase = m_dwNextSeq = 0;
  m_dwFirstNew = 0;
  m_bLostPending = false;
  m_dwDebugTick = 0;
  m_bDebugDone = false;
  m_dwRightEdge = static_cast<uint32_t>(window);
  m_nPendingAcks = 0;
  m_nInFlight = 0;
  m_nAckedCount = 0;
  m_dwNewAckBytes = 0;
  m_fCwnd = 1.0f;
  m_fSsthresh = m_fSmoothWnd = static_cast<float>(window);
  m_fMaxRate = 1.0f;
  m_fMeanRate = 0.0f;
  m_nOverloadCalls = 0;
  m_dwDecayTick = m_dwLastLossTick = 0;
  m_bRecovery = false;
  m_dwRecoverySeq = m_dwRecoveryTick = 0;
  const int m = window / 8;
  m_ackTemplate.assign(static_cast<size_t>(UDX_ACK_HEAD + m), 0);
  UdxWr16(m_ackTemplate.data() + 10, UdxMakeCtrl(UDX_ACK, 0));
  m_ackTemplate[17] = static_cast<uint8_t>(m);
}

bool CChannel::Before(uint32_t a, uint32_t b) const {
  if (a == m_dwPrevBase || b == m_dwPrevBase) return a + 1024u < b + 1024u;  // wraps by design
  return a < b;
}

// ---------------------------------------------------------------- sending

void CChannel::AddSendBuff(CUdxBuff* buff, int type) {
  buff->SetSeq(m_dwNextSeq);
  buff->SetCtrl(UdxMakeCtrl(type, buff->GetLen()));
  buff->m_nType = static_cast<uint8_t>(type);
  if (!m_mapSend.Add(buff)) UDX_ASSERT(false);
  ++m_dwNextSeq;
}

bool CChannel::IsHungry() const {
  if (!bSend) return true;
  return m_dwNextSeq - m_dwBase < static_cast<uint32_t>(m_nWindow);
}

int CChannel::GetCwnd() const {
  // cwnd stays within 1..window; the clamp keeps the conversion defined whatever happens.
  if (!(m_fCwnd >= 1.0f)) return 1;  // also NaN
  return static_cast<int>(std::min(m_fCwnd, static_cast<float>(m_nWindow)));
}

void CChannel::SendBuffs() {
  const int c = GetCwnd();
  if (m_nInFlight < c) SendMultBuffs(c - m_nInFlight, KIND_NEW);
}

void CChannel::SendOldBuffs() { SendMultBuffs(GetCwnd(), KIND_OLD); }

void CChannel::RaiseRecovery(uint32_t seq) {
  const uint32_t now = GetTickCount();
  if (!m_bRecovery) {
    m_bRecovery = true;
    m_dwRecoverySeq = seq;
  } else if (Before(m_dwRecoverySeq, seq)) {
    m_dwRecoverySeq = seq;
  }
  m_dwRecoveryTick = now;
}

int CChannel::SendMultBuffs(int n, int kind) {
  if (n <= 0) return 0;
  std::vector<CUdxBuff*> picked;
  m_mapSend.GetSendBuffs(picked, m_dwBase, n, this, kind, &m_dwFirstNew, m_dwNextSeq);
  bool resent = false, timedOut = false;
  for (CUdxBuff* b : picked) {
    if (b->m_nState == CUdxBuff::STATE_NEW) {
      // New packets leave in order: everything before this one has now been handed out.
      const uint32_t next = b->GetSeq() + 1;
      if (!Before(next, m_dwFirstNew)) m_dwFirstNew = next;
    }
    if (b->m_nState == CUdxBuff::STATE_SENT) {
      b->m_nNackCount = 0;
      ++m_pOwner->GetUdxInfo()->m_nResendCount;
      RaiseRecovery(b->GetSeq());
      UDX_STATS& stats = UdxStats();
      if (!b->m_bFastResend) {
        timedOut = true;
        UdxCount(stats.resentTimeout);
        UdxCount(stats.rtoSumMs, b->m_dwRto);
        UdxCount(stats.waitSumMs, GetTickCount() - b->m_dwTick);
      } else {
        UdxCount(stats.resentLost);
      }
      resent = true;
    } else {
      ++m_nInFlight;
    }
    m_pOwner->InternalSendUdxBuff(b);
  }
  if (resent) IncreaseWndSize(false, timedOut);
  return static_cast<int>(picked.size());
}

int CChannel::CheckTimeOutBuffs() {
  const uint32_t now = GetTickCount();
  int n = 0;
  m_mapSend.ForEach([&](uint32_t, CUdxBuff* b) {
    if (!b->m_bAcked && b->m_nState == CUdxBuff::STATE_SENT && now - b->m_dwTick > b->m_dwRto) ++n;
  });
  return n;
}

uint32_t CChannel::GetTimeOutTime(int transmissions) {
  const float base = m_pOwner->GetRtt()->GetTimeOutRto();
  const float t = base * (transmissions <= 1 ? 2.0f : 3.0f);
  return static_cast<uint32_t>(std::clamp(t, 200.0f, 10000.0f));
}

uint32_t CChannel::GetQuickSendTime() {
  const float t = 1.25f * m_pOwner->GetRtt()->GetTimeOutRto();
  return static_cast<uint32_t>(std::clamp(t, 50.0f, 10000.0f));
}

bool CChannel::IsDataEmpty() const { return m_mapSend.GetCount() == 0 && m_mapAcked.GetCount() == 0; }

void CChannel::OnTimer() {
  if (!bSend && m_nPendingAcks > 0) SendAcks();
}

void CChannel::CheckAcks(CUdxBuff* ack) {
  UDX_ASSERT(bSend);
  CheckAckHead(ack);
  // An acknowledgement that frees room in the congestion window puts waiting packets (new ones,
  // lost ones, timed-out ones) on the wire now rather than at the next resend pass.
  const int room = GetCwnd() - m_nInFlight;
  if (room > 0 && m_mapSend.GetCount() > 0) {
    if (m_bLostPending) {
      // Lost packets wait: look at every packet in flight. Fewer picks than room means none is
      // left to resend.
      if (SendMultBuffs(room, KIND_BOTH) < room) m_bLostPending = false;
    } else {
      // Nothing known lost: only new packets can go (a packet past its time-out goes at the next
      // resend pass), and those start where the last new one left off.
      SendMultBuffs(room, KIND_NEW);
    }
  }
}

void CChannel::AckOne(CUdxBuff* buff) {
  const uint32_t seq = buff->GetSeq();
  buff->m_bAcked = 1;
  CUdxBuff* b = m_mapSend.Take(seq);
  m_mapAcked.Add(b);
  b->Release();
  --m_nInFlight;
  ++m_nAckedCount;
  m_dwNewAckBytes += kAckBytes;
}

void CChannel::CheckLessIndexSendBuff(uint32_t next) {
  if (next == m_dwBase || Before(next, m_dwBase) || Before(m_dwRightEdge, next)) return;
  // next lies within base .. base + window, so the walk is at most one window long.
  for (uint32_t s = m_dwBase; s != next; ++s) {
    CUdxBuff* b = m_mapSend.GetBuff(s);
    // Only packets that were handed to the wire can be acknowledged; a peer acknowledging
    // numbers it never received must not drive the in-flight count below zero.
    if (b && !b->m_bAcked && b->m_nState != CUdxBuff::STATE_NEW) AckOne(b);
  }
}

void CChannel::CheckAckHead(CUdxBuff* ack) {
  if (m_nInFlight <= 0) return;
  uint8_t* p = ack->GetBuff();
  const int len = ack->GetLen();
  const uint32_t next = ack->GetSeq();
  m_dwNewAckBytes = 0;
  CRtt* rtt = m_pOwner->GetRtt();
  if (UdxCtrlFlag(ack->GetCtrl())) rtt->CaculateRto(UdxRd32(p + 12));

  CheckLessIndexSendBuff(next);

  // Selective part: bit i covers next + i. Only bits up to the last one set matter (holes above
  // the highest selectively acknowledged packet are not counted), so an empty bitmap, the usual
  // case of in-order arrival, costs no walk.
  const int m = p[17];
  const int bytes = std::min(m, len - UDX_ACK_HEAD);
  int bits = 0;
  for (int j = bytes - 1; j >= 0; --j) {
    const uint8_t v = p[UDX_ACK_HEAD + j];
    if (v != 0) {
      bits = 8 * j + 8 - __builtin_ctz(v);  // one past the last set bit (most significant first)
      break;
    }
  }
  std::vector<CUdxBuff*>& holes = m_vecHoles;
  holes.clear();
  bool haveHighest = false;
  uint32_t highest = 0;
  for (int i = 0; i < bits; ++i) {
    const uint32_t s = next + static_cast<uint32_t>(i);
    if (!Before(s, m_dwRightEdge)) break;
    if (Before(s, m_dwBase)) continue;
    CUdxBuff* b = m_mapSend.GetBuff(s);
    if (!b || b->m_bAcked || b->m_nState != CUdxBuff::STATE_SENT) continue;
    const bool set = (p[UDX_ACK_HEAD + i / 8] & (0x80 >> (i % 8))) != 0;
    if (set) {
      AckOne(b);
      highest = s;
      haveHighest = true;
    } else {
      holes.push_back(b);
    }
  }

  if (haveHighest) {
    const uint32_t now = GetTickCount();
    for (CUdxBuff* b : holes) {
      if (!Before(b->GetSeq(), highest)) continue;
      if (b->m_nSendCount == 1 || Before(b->m_dwMaxSendSeq, highest)) {
        if (b->m_nNackCount < 255) ++b->m_nNackCount;
        if (b->m_nNackCount == 3) b->m_nSendCount = 1;
      } else if (now - b->m_dwTick > b->m_dwQuickSend) {
        if (b->m_nNackCount < 255) ++b->m_nNackCount;
      }
      if (b->m_nNackCount >= kMaxLostSegment) m_bLostPending = true;
    }
  }

  CheckSendBuffs();
  m_pOwner->GetBew()->OnAck(m_dwNewAckBytes);
  IncreaseWndSize(true, false);

  if (m_bRecovery) {
    const float rto = rtt->GetTimeOutRto();
    const float d = static_cast<float>(GetTickCount() - m_dwRecoveryTick);
    if (Before(m_dwRecoverySeq, m_dwBase)) {
      // ssthresh may exceed the window (method 0 derives it from the bandwidth estimate): the
      // window's bounds hold here as after every other change.
      if (d < rto && m_fCwnd < m_fSsthresh) m_fCwnd = std::min(m_fSsthresh, static_cast<float>(m_nWindow));
      m_bRecovery = false;
    } else if (d > rto) {
      m_bRecovery = false;
    }
  }
}

void CChannel::CheckSendBuffs() {
  CUdxInfo* info = m_pOwner->GetUdxInfo();
  int released = 0;
  while (CUdxBuff* b = m_mapAcked.Take(m_dwBase)) {
    m_dwPrevBase = m_dwBase;
    ++m_dwBase;
    ++m_dwRightEdge;
    --m_nAckedCount;
    info->m_u64SendBytes += static_cast<uint64_t>(UdxCtrlLen(b->GetCtrl()));
    ++info->m_nSendOk;
    m_pOwner->InternalSendedUdxBuff(b);
    b->Release();
    ++released;
  }
  m_pOwner->MoveDataToChannel();
  if (released > 0 && IsDataEmpty() && m_pOwner->IsDataQueueEmpty()) m_pOwner->OnDataEmpty();
}

// ---------------------------------------------------------------- congestion control

void CChannel::IncreaseWndSize(bool ack, bool timeout) {
  switch (m_pOwner->GetUdxCfg()->nControlMethod) {
    case 0: Udx_IncreaseWndSize(ack, timeout); break;
    case 1: TCP_IncreaseWndSize(ack, timeout); break;
    case 2: OnVeags(); break;
    default: break;
  }
  m_fCwnd = std::clamp(m_fCwnd, 1.0f, static_cast<float>(m_nWindow));
  m_fSsthresh = std::max(m_fSsthresh, 2.0f);
}

void CChannel::Udx_IncreaseWndSize(bool ack, bool timeout) {
  if (IsOverSpeedHole(1)) {
    OnVeags();
    return;
  }
  if (ack) {
    const bool over = IsOverLoadWnd();
    if (m_fCwnd > m_fSsthresh) m_fCwnd += over ? -1.0f / m_fCwnd : 1.0f / m_fCwnd;
    else m_fCwnd += over ? -1.0f : 1.0f;
    return;
  }
  CRtt* rtt = m_pOwner->GetRtt();
  const uint32_t now = GetTickCount();
  if (static_cast<float>(now - m_dwLastLossTick) < rtt->GetRTT()) return;
  m_dwLastLossTick = now;
  const float minRtt = rtt->GetMinTTL();
  m_fSsthresh = std::max(0.95f * m_fCwnd, m_pOwner->GetBew()->GetBew() * minRtt / 1280.0f);
  m_fCwnd = std::max(m_fSsthresh, m_fMeanRate * minRtt / 1000.0f);
  if (timeout) m_fCwnd *= 0.5f;
  else m_fCwnd -= 1.0f;
}

void CChannel::TCP_IncreaseWndSize(bool ack, bool timeout) {
  if (ack) {
    const bool over = IsOverLoadWnd();
    if (m_fCwnd > m_fSsthresh) m_fCwnd += over ? -1.0f / m_fCwnd : 1.0f / m_fCwnd;
    else m_fCwnd += over ? -1.0f : 1.0f;
    return;
  }
  const uint32_t now = GetTickCount();
  if (static_cast<float>(now - m_dwLastLossTick) < m_pOwner->GetRtt()->GetRTT()) return;
  m_dwLastLossTick = now;
  if (timeout) {
    m_fSsthresh = 0.5f * m_fCwnd;
    m_fCwnd = 1.0f;
  } else {
    m_fSsthresh = 0.55f * m_fCwnd;
    m_fCwnd = m_fSsthresh + 3.0f;
  }
}

void CChannel::OnVeags() {
  CRtt* rtt = m_pOwner->GetRtt();
  const float minS = rtt->GetMinTTL() / 1000.0f;
  const float srttS = rtt->GetRTT() / 1000.0f;
  const float expected = m_fCwnd / minS;
  const float actual = m_fCwnd / srttS;
  const float diff = expected - actual;  // packets per second
  if (diff > 3.0f / minS) {
    if (m_fCwnd > m_fSsthresh) m_fCwnd -= 1.0f / m_fCwnd;
    else m_fCwnd -= 1.0f;
    if (m_fCwnd > m_fSsthresh) m_fSsthresh = 0.5f * m_fCwnd;
    else m_fSsthresh *= 0.95f;
  } else if (diff < 1.0f / minS) {
    if (m_fCwnd > m_fSsthresh) m_fCwnd += 1.0f / m_fCwnd;
    else m_fCwnd += 1.0f;
  }
}

bool CChannel::IsOverLoadWnd() {
  ++m_nOverloadCalls;
  if (m_nOverloadCalls % 2 != 0) return false;
  CRtt* rtt = m_pOwner->GetRtt();
  const float srtt = rtt->GetRTT();
  const float minRtt = rtt->GetMinTTL();
  const float act = m_fCwnd / (srtt / 1000.0f);
  if (m_fMaxRate < act) {
    m_fMaxRate = 0.85f * m_fMaxRate + 0.15f * act;
    m_fSmoothWnd = 0.25f * m_fCwnd + 0.75f * m_fSmoothWnd;
  }
  m_fMeanRate = 0.05f * act + 0.95f * m_fMeanRate;
  const float delt = m_fMaxRate - act;
  const float diff = std::max(200.0f / minRtt, 0.25f * m_fMaxRate);
  const float threshold = std::max(200.0f / minRtt, 0.5f * m_fMaxRate);
  const uint32_t now = GetTickCount();
  // The debug line is for people, so it is renewed at most every 100 ms rather than on every
  // acknowledgement (formatting floats costs more than the test itself).
  if (!m_bDebugDone || now - m_dwDebugTick >= kDebugTextMs) {
    m_bDebugDone = true;
    m_dwDebugTick = now;
    char text[160];
    std::snprintf(text, sizeof(text), "Max:%.2f-Act:%.2f-Delt:%.2f-Diff:%.2f-%.2f-Sstresh:%.2f\n",
                  static_cast<double>(m_fMaxRate), static_cast<double>(act), static_cast<double>(delt),
                  static_cast<double>(diff), static_cast<double>(0.5f * m_fMaxRate), static_cast<double>(m_fSmoothWnd));
    m_pOwner->SetDebugStr(text);
  }
  if (delt < 0) return false;
  if (delt > threshold) {
    if (static_cast<float>(now - m_dwDecayTick) > rtt->GetTimeOutRto()) {
      m_fMaxRate *= 0.975f;
      m_dwDecayTick = now;
    }
  } else {
    m_dwDecayTick = now;
  }
  if (m_fSmoothWnd < m_fCwnd && (delt > diff || m_fCwnd / m_fSmoothWnd > 1.5f)) return true;
  if (m_fCwnd >= 10.0f && srtt > 20.0f && m_fMeanRate / m_pOwner->GetBew()->GetBew() > 1.35f) return true;
  return false;
}

// ---------------------------------------------------------------- speed tests

bool CChannel::IsOverLimitSpeed(int dir) {
  const UdxCfg* cfg = m_pOwner->GetUdxCfg();
  const uint32_t cur = m_pOwner->GetUdxInfo()->GetCurrentSpeed(dir);
  return dir == 1 ? (cfg->bUpLimit && cfg->dwUpLimit < cur) : (cfg->bDownLimit && cfg->dwDownLimit < cur);
}

bool CChannel::IsLessLimitSpeed(int dir) {
  const UdxCfg* cfg = m_pOwner->GetUdxCfg();
  const uint32_t cur = m_pOwner->GetUdxInfo()->GetCurrentSpeed(dir);
  return dir == 1 ? (cfg->bUpLimit && cur < cfg->dwUpLimit) : (cfg->bDownLimit && cur < cfg->dwDownLimit);
}

bool CChannel::IsOverSpeedHole(int dir) {
  const UdxCfg* cfg = m_pOwner->GetUdxCfg();
  const uint32_t cur = m_pOwner->GetUdxInfo()->GetCurrentSpeed(dir);
  return dir == 1 ? (cfg->bUpHole && cfg->dwUpHole < cur) : (cfg->bDownHole && cfg->dwDownHole < cur);
}

// ---------------------------------------------------------------- receiving

void CChannel::AddReadBuff(CUdxBuff* buff) {
  UDX_ASSERT(!bSend);
  const uint32_t seq = buff->GetSeq();
  bool duplicate = true;
  if (!Before(seq, m_dwBase)) {
    // At or beyond base + window: a sender of ours never gets that far ahead (its window equals
    // ours); refusing it bounds what a peer can make us hold. Dropped without an acknowledgement.
    if (seq - m_dwBase >= static_cast<uint32_t>(m_nWindow)) return;
    if (m_mapRead.Add(buff)) {
      duplicate = false;
      CheckResBuffs();
    }
  }
  UDX_STATS& stats = UdxStats();
  UdxCount(stats.received);
  if (duplicate) UdxCount(stats.duplicates);
  AddAck(buff, duplicate);
}

void CChannel::CheckResBuffs() {
  CUdxInfo* info = m_pOwner->GetUdxInfo();
  while (CUdxBuff* b = m_mapRead.Take(m_dwBase)) {
    info->m_u64RecvBytes += static_cast<uint64_t>(b->GetDataLen());
    ++info->m_nDelivered;
    m_pOwner->InternalArrivedUdxBuff(b);
    b->Release();
    m_dwPrevBase = m_dwBase;
    ++m_dwBase;
    ++m_dwRightEdge;
  }
}

void CChannel::AddAck(CUdxBuff* buff, bool duplicate) {
  ++m_nPendingAcks;
  uint8_t* t = m_ackTemplate.data();
  UdxWr16(t + 10, static_cast<uint16_t>(UdxRd16(t + 10) | 1 | (UDX_ACK << 1)));
  UdxWr32(t + 12, buff->GetTimeCode());
  if (duplicate || m_nPendingAcks >= 2) SendAcks();
}

void CChannel::SendAcks() {
  uint8_t* t = m_ackTemplate.data();
  FillResBuffs(t);
  uint8_t dgram[UDX_ACK_HEAD + UDX_MAX_WINDOW / 8];
  const int len = static_cast<int>(m_ackTemplate.size());
  std::memcpy(dgram, t, static_cast<size_t>(len));
  UdxWr32(dgram + 2, GetTickCount());
  m_pOwner->RowSendBuff(m_pOwner->GetPeerAddr(), dgram, len);
  UdxCount(UdxStats().acksSent);
  m_nPendingAcks = 0;
  UdxWr16(t + 10, static_cast<uint16_t>(UdxRd16(t + 10) & ~1u));
}

void CChannel::FillResBuffs(uint8_t* ack) {
  UdxWr32(ack + 6, m_dwBase);
  ack[16] = 0;
  const int m = ack[17];
  std::memset(ack + UDX_ACK_HEAD, 0, static_cast<size_t>(m));
  const uint32_t span = static_cast<uint32_t>(8 * m);
  // Nothing ahead of order (the common case) leaves the bitmap empty without a walk.
  if (m_mapRead.GetCount() > 0) {
    for (uint32_t i = 0; i < span; ++i)
      if (m_mapRead.GetBuff(m_dwBase + i)) ack[UDX_ACK_HEAD + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
  if (IsOverLimitSpeed(0)) ack[16] = 1;
  else if (IsOverSpeedHole(0)) ack[16] = 0;
  else if (IsLessLimitSpeed(0)) ack[16] = 2;
}
