// Millisecond ticks every timer of the engine, the transport and the live code reads.
// Monotonic (never follows wall-clock changes), with one test hook to move or replace the clock.
#pragma once

#include <cstdint>

// Milliseconds since the first call of either tick function in the process.
uint64_t GetTickCount64();
// Low 32 bits of GetTickCount64(); wraps after about 49.7 days.
uint32_t GetTickCount();
// Suspends the calling thread for ms milliseconds (virtual ones for a thread that takes part in
// virtual time, PortSimTime.h).
void Sleep(uint32_t ms);

// The turn of a thread that has something to look at soon (a fixed slice).
inline constexpr int kPortShortTurnMs = 10;
// Milliseconds a thread waits (for work or a wake-up) so that it looks again when the tick
// reaches due: 0 when due has come, at most nMaxMs, and at most kPortShortTurnMs while a test has
// replaced the clock (that clock moves without telling anyone), unless the calling thread takes
// part in virtual time (PortSimTime.h), which wakes it when due comes.
int PortWaitUntilTick(uint64_t due, uint64_t now, int nMaxMs);

// Test hooks. An offset is added to every tick read (so rules of 10 s to 86400 s can be
// tested without waiting); a source, when set, replaces the monotonic clock entirely
// (simulated-time tests). Both are process-wide and atomic.
void PortTickAdvanceForTest(int64_t ms);
void PortTickResetOffsetForTest();
using PortTickSource = uint64_t (*)();
void PortTickSetSourceForTest(PortTickSource source);  // nullptr restores the real clock
// True while a test source replaces the clock.
bool PortTickIsReplaced();
// Moving the clock (either hook) wakes every CPortThread that waits, so it looks at its timers
// on the new clock.
