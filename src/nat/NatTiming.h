// Time for the NAT test: how long to wait in real time for an event due on the tick clock,
// and wall-clock seconds that move with the tick clock's test hooks.
#pragma once

#include <cstdint>

// Real milliseconds to wait (for poll) from tick u64Now until tick u64Due: the difference,
// 0 when due, and never more than the cap set by NatSetMaxWaitForTest.
int NatRealWaitMs(uint64_t u64Now, uint64_t u64Due);

// Wall-clock seconds since 1970: the time at the first call, advanced by the tick clock, so
// the cache's freshness rule can be tested by moving the tick.
int64_t NatWallSeconds();

// Test hook: every real wait of the NAT test is cut to at most ms milliseconds, so a test that
// runs the tick clock faster than real time sees each tick deadline promptly. 0 removes the cap.
void NatSetMaxWaitForTest(int ms);
