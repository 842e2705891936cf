// Millisecond ticks every timer of the engine, the transport and the live code reads.
// Monotonic (never follows wall-clock changes), with one test hook to move or replace the clock.
#pragma once

#include <cstdint>

// Milliseconds since the first call of either tick function in the process.
uint64_t GetTickCount64();
// Low 32 bits of GetTickCount64(); wraps after about 49.7 days.
uint32_t GetTickCount();
// Suspends the calling thread for ms milliseconds.
void Sleep(uint32_t ms);

// Test hooks. An offset is added to every tick read (so rules of 10 s to 86400 s can be
// tested without waiting); a source, when set, replaces the monotonic clock entirely
// (simulated-time tests). Both are process-wide and atomic.
void PortTickAdvanceForTest(int64_t ms);
void PortTickResetOffsetForTest();
using PortTickSource = uint64_t (*)();
void PortTickSetSourceForTest(PortTickSource source);  // nullptr restores the real clock
