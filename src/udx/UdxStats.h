// Process-wide counters of the transport, summed over every link: packets put on the wire and
// resent (by time-out and by negative acknowledgement), duplicates, acknowledgements, link ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct UDX_STATS {
  std::atomic<uint64_t> sent{0};           // data packets handed to the socket, first sends and resends
  std::atomic<uint64_t> resentTimeout{0};  // resends of a packet past its retransmission time-out
  std::atomic<uint64_t> resentLost{0};     // resends of a packet negatively acknowledged
  std::atomic<uint64_t> received{0};       // data packets arrived
  std::atomic<uint64_t> duplicates{0};     // data packets arrived that were already held or delivered
  std::atomic<uint64_t> acksSent{0};
  std::atomic<uint64_t> acksReceived{0};
  std::atomic<uint64_t> rtoSumMs{0};   // time-outs in force at the timed-out resends, summed
  std::atomic<uint64_t> waitSumMs{0};  // how long those packets had waited, summed
  std::atomic<uint32_t> srttMaxMs{0};  // the largest smoothed round trip any link reported
  std::atomic<uint32_t> rtoMaxMs{0};
  std::atomic<uint64_t> linksConnected{0};
  std::atomic<uint64_t> linksIdleBroken{0};  // ended by the idle time-out
  std::atomic<uint64_t> linksPeerClosed{0};
  // System calls of the socket threads and the wake-ups of every transport thread.
  std::atomic<uint64_t> sendCalls{0};    // sendmmsg calls
  std::atomic<uint64_t> sendFull{0};     // of them, refused for a full socket buffer
  std::atomic<uint64_t> sendDropped{0};  // datagrams given up after the waits for room
  std::atomic<uint64_t> recvCalls{0};    // recvmmsg calls
  std::atomic<uint64_t> recvEmpty{0};    // of them, with nothing to read
  std::atomic<uint64_t> sleeps{0};       // waits that slept (poll)
  std::atomic<uint64_t> wakeWrites{0};   // wake-ups written to a sleeping thread
};

UDX_STATS& UdxStats();
// Counting is off until a program asks for the figures: the transport's threads then touch no
// shared counter on their hot paths, and the check is an inline load of this flag.
inline std::atomic<bool> g_bUdxStatsOn{false};
inline void UdxStatsEnable(bool on) { g_bUdxStatsOn.store(on, std::memory_order_relaxed); }
inline bool UdxStatsOn() { return g_bUdxStatsOn.load(std::memory_order_relaxed); }
// Adds n to a counter while counting is on.
inline void UdxCount(std::atomic<uint64_t>& c, uint64_t n = 1) {
  if (UdxStatsOn()) c.fetch_add(n, std::memory_order_relaxed);
}
// Raises an atomic maximum.
void UdxStatsMax(std::atomic<uint32_t>& slot, uint32_t v);
// One line "udx: sent=... resent_timeout=... ..." (no newline) into buf; returns buf.
const char* UdxStatsLine(char* buf, size_t size);
