// Engine-wide flow counters, averages and byte budgets shared by film sessions and live
// channels; the work thread renews them every 2 s (UpdateGlobalFlowFigures).
#pragma once

#include <atomic>
#include <cstdint>

// The round-trip time that stands for "none seen".
inline constexpr int32_t kNoUdxRtt = 2000;

// Bytes received, received from resource servers and sent since the last renewal.
extern std::atomic<int32_t> g_nInBytesStat;
extern std::atomic<int32_t> g_nInBytesResStat;
extern std::atomic<int32_t> g_nOutBytesStat;
// Bytes per second of the last three 2-second periods, with one shared ring index.
extern int32_t g_arAvgBpsIn[3];
extern int32_t g_arAvgBpsResIn[3];
extern int32_t g_arAvgBpsOut[3];
extern int g_nAvgBpsRingIndex;
// Averages over the three slots in KiB per second, and the highest seen.
extern std::atomic<uint16_t> g_nAvgBpsIn;
extern std::atomic<uint16_t> g_nAvgBpsResIn;
extern std::atomic<uint16_t> g_nAvgBpsOut;
extern std::atomic<int32_t> g_nMaxAvgInKBps;
extern std::atomic<int32_t> g_nMaxAvgOutKBps;
// Current reliable-UDP round-trip time in ms.
extern std::atomic<int32_t> g_nCurUdxRTT;
// The lowest reliable-UDP round-trip time (ms) seen since the last renewal (2000: none), and
// the tick at which it was seen. Live threads lower it; the renewal takes it.
extern std::atomic<int32_t> g_nMinUdxRTT;
extern std::atomic<uint32_t> g_dwUdxRTTUpdateTick;
// Byte budgets: consumers subtract and test for a positive value.
extern std::atomic<int32_t> glMaxLimInBytes;
extern std::atomic<int32_t> glMaxLimInBytesPreCount;
extern std::atomic<int32_t> glMaxLimOutBytes;
// Emergency piece sends left in this period.
extern std::atomic<int32_t> g_nOutEmgencyPiecesStat;
// Seconds left of a temporary limit (0 = none), set by the peer code.
extern std::atomic<int32_t> g_nLimSecondsTemporary;
// Connection counts kept by the peer code.
extern std::atomic<int32_t> g_nTotalConnCount;
extern std::atomic<int32_t> g_nTotalResConnCount;

inline constexpr int32_t kUnlimitedBudget = 2147483647;

// One renewal: minRtt is the smallest session round-trip time found (2000 = none);
// sndEmgPnum the strategy's emergency pieces per period. Work thread only.
void UpdateGlobalFlowFigures(int minRtt, int sndEmgPnum);
// Lowers g_nMinUdxRTT to rtt (when positive and lower) and notes tick. Any thread.
void NoteMinUdxRtt(int rtt, uint32_t tick);
// The lowest round-trip time noted since the last call (2000 when none); starts a new period.
int TakeMinUdxRtt();
// Puts every figure back to its initial value (engine start and tests).
void ResetGlobalFlowFigures();
