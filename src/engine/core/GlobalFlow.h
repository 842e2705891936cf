// CGlobalFlow: one engine's flow counters, averages and byte budgets, shared by its film sessions
// and live channels; the engine's work thread renews them every 2 s (Update).
#pragma once

#include <atomic>
#include <cstdint>

// The round-trip time that stands for "none seen".
inline constexpr int32_t kNoUdxRtt = 2000;

inline constexpr int32_t kUnlimitedBudget = 2147483647;

class CGlobalFlow {
 public:
  CGlobalFlow() { Reset(); }
  CGlobalFlow(const CGlobalFlow&) = delete;
  CGlobalFlow& operator=(const CGlobalFlow&) = delete;

  // One renewal: minRtt is the smallest session round-trip time found (2000 = none);
  // sndEmgPnum the strategy's emergency pieces per period. Work thread only.
  void Update(int minRtt, int sndEmgPnum);
  // Lowers m_nMinUdxRTT to rtt (when positive and lower) and notes tick. Any thread.
  void NoteMinUdxRtt(int rtt, uint32_t tick);
  // The lowest round-trip time noted since the last call (2000 when none); starts a new period.
  int TakeMinUdxRtt();
  // Puts every figure back to its initial value (engine start and tests).
  void Reset();

  // Bytes received, received from resource servers and sent since the last renewal.
  std::atomic<int32_t> m_nInBytesStat{0};
  std::atomic<int32_t> m_nInBytesResStat{0};
  std::atomic<int32_t> m_nOutBytesStat{0};
  // Bytes per second of the last three 2-second periods, with one shared ring index.
  int32_t m_arAvgBpsIn[3]{};
  int32_t m_arAvgBpsResIn[3]{};
  int32_t m_arAvgBpsOut[3]{};
  int m_nAvgBpsRingIndex{};
  // Averages over the three slots in KiB per second, and the highest seen.
  std::atomic<uint16_t> m_nAvgBpsIn{0};
  std::atomic<uint16_t> m_nAvgBpsResIn{0};
  std::atomic<uint16_t> m_nAvgBpsOut{0};
  std::atomic<int32_t> m_nMaxAvgInKBps{0};
  std::atomic<int32_t> m_nMaxAvgOutKBps{0};
  // Current reliable-UDP round-trip time in ms.
  std::atomic<int32_t> m_nCurUdxRTT{0};
  // The lowest reliable-UDP round-trip time (ms) seen since the last renewal (2000: none), and
  // the tick at which it was seen. Live threads lower it; the renewal takes it.
  std::atomic<int32_t> m_nMinUdxRTT{0};
  std::atomic<uint32_t> m_dwUdxRTTUpdateTick{0};
  // Byte budgets: consumers subtract and test for a positive value.
  std::atomic<int32_t> m_lMaxLimInBytes{0};
  std::atomic<int32_t> m_lMaxLimInBytesPreCount{0};
  std::atomic<int32_t> m_lMaxLimOutBytes{0};
  // Emergency piece sends left in this period.
  std::atomic<int32_t> m_nOutEmgencyPiecesStat{0};
  // Seconds left of a temporary limit (0 = none), set by the peer code.
  std::atomic<int32_t> m_nLimSecondsTemporary{0};
  // Connection counts kept by the peer code.
  std::atomic<int32_t> m_nTotalConnCount{0};
  std::atomic<int32_t> m_nTotalResConnCount{0};
};
