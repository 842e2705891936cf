// Engine-wide flow counters and budgets.
#include "engine/core/GlobalFlow.h"

std::atomic<int32_t> g_nInBytesStat{0};
std::atomic<int32_t> g_nInBytesResStat{0};
std::atomic<int32_t> g_nOutBytesStat{0};
int32_t g_arAvgBpsIn[3] = {0, 0, 0};
int32_t g_arAvgBpsResIn[3] = {0, 0, 0};
int32_t g_arAvgBpsOut[3] = {0, 0, 0};
int g_nAvgBpsRingIndex = 0;
std::atomic<uint16_t> g_nAvgBpsIn{0};
std::atomic<uint16_t> g_nAvgBpsResIn{0};
std::atomic<uint16_t> g_nAvgBpsOut{0};
std::atomic<int32_t> g_nMaxAvgInKBps{0};
std::atomic<int32_t> g_nMaxAvgOutKBps{0};
std::atomic<int32_t> g_nCurUdxRTT{100};
std::atomic<int32_t> g_nMinUdxRTT{kNoUdxRtt};
std::atomic<uint32_t> g_dwUdxRTTUpdateTick{0};
std::atomic<int32_t> glMaxLimInBytes{kUnlimitedBudget};
std::atomic<int32_t> glMaxLimInBytesPreCount{kUnlimitedBudget};
std::atomic<int32_t> glMaxLimOutBytes{kUnlimitedBudget};
std::atomic<int32_t> g_nOutEmgencyPiecesStat{10};
std::atomic<int32_t> g_nLimSecondsTemporary{0};
std::atomic<int32_t> g_nTotalConnCount{0};
std::atomic<int32_t> g_nTotalResConnCount{0};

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

void UpdateGlobalFlowFigures(int minRtt, int sndEmgPnum) {
  g_nCurUdxRTT.store(minRtt < 2000 ? minRtt : 100);

  const int i = g_nAvgBpsRingIndex;
  // Take and clear each counter in one step so bytes added meanwhile count next period.
  g_arAvgBpsIn[i] = g_nInBytesStat.exchange(0) / 2;
  g_arAvgBpsResIn[i] = g_nInBytesResStat.exchange(0) / 2;
  g_arAvgBpsOut[i] = g_nOutBytesStat.exchange(0) / 2;
  g_nAvgBpsRingIndex = (i + 1) % 3;

  const uint16_t in = AvgKBps(g_arAvgBpsIn);
  const uint16_t out = AvgKBps(g_arAvgBpsOut);
  g_nAvgBpsIn.store(in);
  g_nAvgBpsResIn.store(AvgKBps(g_arAvgBpsResIn));
  g_nAvgBpsOut.store(out);
  if (in > g_nMaxAvgInKBps.load()) g_nMaxAvgInKBps.store(in);
  if (out > g_nMaxAvgOutKBps.load()) g_nMaxAvgOutKBps.store(out);

  glMaxLimInBytes.store(kUnlimitedBudget);
  glMaxLimOutBytes.store(kUnlimitedBudget);
  int emg;
  if (g_nLimSecondsTemporary.load() > 0) {
    emg = 0;
  } else if (g_nCurUdxRTT.load() >= 100) {
    emg = sndEmgPnum;
  } else {
    emg = sndEmgPnum * 2;  // sndEmgPnum is bounded by the strategy reader (<= 10^6)
  }
  g_nOutEmgencyPiecesStat.store(emg);
  glMaxLimInBytesPreCount.store(glMaxLimInBytes.load());

  const int32_t lim = g_nLimSecondsTemporary.load();
  g_nLimSecondsTemporary.store(lim > 2 ? lim - 2 : 0);
}

void NoteMinUdxRtt(int rtt, uint32_t tick) {
  if (rtt <= 0) return;
  int32_t cur = g_nMinUdxRTT.load();
  while (rtt < cur) {
    if (g_nMinUdxRTT.compare_exchange_weak(cur, rtt)) {
      g_dwUdxRTTUpdateTick.store(tick);
      return;
    }
  }
}

int TakeMinUdxRtt() { return g_nMinUdxRTT.exchange(kNoUdxRtt); }

void ResetGlobalFlowFigures() {
  g_nInBytesStat = 0;
  g_nInBytesResStat = 0;
  g_nOutBytesStat = 0;
  for (int k = 0; k < 3; ++k) g_arAvgBpsIn[k] = g_arAvgBpsResIn[k] = g_arAvgBpsOut[k] = 0;
  g_nAvgBpsRingIndex = 0;
  g_nAvgBpsIn = 0;
  g_nAvgBpsResIn = 0;
  g_nAvgBpsOut = 0;
  g_nMaxAvgInKBps = 0;
  g_nMaxAvgOutKBps = 0;
  g_nCurUdxRTT = 100;
  g_nMinUdxRTT = kNoUdxRtt;
  g_dwUdxRTTUpdateTick = 0;
  glMaxLimInBytes = kUnlimitedBudget;
  glMaxLimInBytesPreCount = kUnlimitedBudget;
  glMaxLimOutBytes = kUnlimitedBudget;
  g_nOutEmgencyPiecesStat = 10;
  g_nLimSecondsTemporary = 0;
  g_nTotalConnCount = 0;
  g_nTotalResConnCount = 0;
}
