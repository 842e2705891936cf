// One engine's flow counters and budgets.
#include "engine/core/GlobalFlow.h"

namespace {

// Average of three per-second slots in KiB/s, held in 16 bits (saturating, not wrapping).
uint16_t AvgKBps(const int32_t* ring) {
  // Each slot is at most 2^31 / 2, so the sum fits in 64 bits with room to spare.
  const int64_t sum = static_cast<int64_t>(ring[0]) + ring[1] + ring[2];
  const int64_t kbps = sum / 3072;
  if (kbps <= 0) return 0;
  return kbps > 65535 ? 65535 : static_cast<uint16_t>(kbps);
}

}  // namespace

void CGlobalFlow::Update(int minRtt, int sndEmgPnum) {
  m_nCurUdxRTT.store(minRtt < 2000 ? minRtt : 100);

  const int i = m_nAvgBpsRingIndex;
  // Take and clear each counter in one step so bytes added meanwhile count next period.
  m_arAvgBpsIn[i] = m_nInBytesStat.exchange(0) / 2;
  m_arAvgBpsResIn[i] = m_nInBytesResStat.exchange(0) / 2;
  m_arAvgBpsOut[i] = m_nOutBytesStat.exchange(0) / 2;
  m_nAvgBpsRingIndex = (i + 1) % 3;

  const uint16_t in = AvgKBps(m_arAvgBpsIn);
  const uint16_t out = AvgKBps(m_arAvgBpsOut);
  m_nAvgBpsIn.store(in);
  m_nAvgBpsResIn.store(AvgKBps(m_arAvgBpsResIn));
  m_nAvgBpsOut.store(out);
  if (in > m_nMaxAvgInKBps.load()) m_nMaxAvgInKBps.store(in);
  if (out > m_nMaxAvgOutKBps.load()) m_nMaxAvgOutKBps.store(out);

  m_lMaxLimInBytes.store(kUnlimitedBudget);
  m_lMaxLimOutBytes.store(kUnlimitedBudget);
  int emg;
  if (m_nLimSecondsTemporary.load() > 0) {
    emg = 0;
  } else if (m_nCurUdxRTT.load() >= 100) {
    emg = sndEmgPnum;
  } else {
    emg = sndEmgPnum * 2;  // sndEmgPnum is bounded by the strategy reader (<= 10^6)
  }
  m_nOutEmgencyPiecesStat.store(emg);
  m_lMaxLimInBytesPreCount.store(m_lMaxLimInBytes.load());

  const int32_t lim = m_nLimSecondsTemporary.load();
  m_nLimSecondsTemporary.store(lim > 2 ? lim - 2 : 0);
}

void CGlobalFlow::NoteMinUdxRtt(int rtt, uint32_t tick) {
  if (rtt <= 0) return;
  int32_t cur = m_nMinUdxRTT.load();
  while (rtt < cur) {
    if (m_nMinUdxRTT.compare_exchange_weak(cur, rtt)) {
      m_dwUdxRTTUpdateTick.store(tick);
      return;
    }
  }
}

int CGlobalFlow::TakeMinUdxRtt() { return m_nMinUdxRTT.exchange(kNoUdxRtt); }

void CGlobalFlow::Reset() {
  m_nInBytesStat = 0;
  m_nInBytesResStat = 0;
  m_nOutBytesStat = 0;
  for (int k = 0; k < 3; ++k) m_arAvgBpsIn[k] = m_arAvgBpsResIn[k] = m_arAvgBpsOut[k] = 0;
  m_nAvgBpsRingIndex = 0;
  m_nAvgBpsIn = 0;
  m_nAvgBpsResIn = 0;
  m_nAvgBpsOut = 0;
  m_nMaxAvgInKBps = 0;
  m_nMaxAvgOutKBps = 0;
  m_nCurUdxRTT = 100;
  m_nMinUdxRTT = kNoUdxRtt;
  m_dwUdxRTTUpdateTick = 0;
  m_lMaxLimInBytes = kUnlimitedBudget;
  m_lMaxLimInBytesPreCount = kUnlimitedBudget;
  m_lMaxLimOutBytes = kUnlimitedBudget;
  m_nOutEmgencyPiecesStat = 10;
  m_nLimSecondsTemporary = 0;
  m_nTotalConnCount = 0;
  m_nTotalResConnCount = 0;
}
