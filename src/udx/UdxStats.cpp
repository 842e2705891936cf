/*
 * Holds the process's one set of transport counters and formats it as text. Threads update the
 * counters through atomics without a lock, and the formatter loads them one by one, so a line
 * printed during traffic may mix slightly different moments.
 */
#include "udx/UdxStats.h"

#include <cstdio>

UDX_STATS& UdxStats() {
  static UDX_STATS stats;
  return stats;
}

void UdxStatsMax(std::atomic<uint32_t>& slot, uint32_t v) {
  if (!UdxStatsOn()) return;
  uint32_t cur = slot.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so a larger value from another thread ends the loop: raising 40
  // to 70 while another stores 90 leaves 90.
  while (cur < v && !slot.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

const char* UdxStatsLine(char* buf, size_t size) {
  const UDX_STATS& s = UdxStats();
  auto v = [](const std::atomic<uint64_t>& a) { return static_cast<unsigned long long>(a.load()); };
  const uint64_t timeouts = s.resentTimeout.load();
  // Both means divide by the time-out resends; with none counted they print 0.0.
  const double meanRto = timeouts ? static_cast<double>(s.rtoSumMs.load()) / static_cast<double>(timeouts) : 0.0;
  const double meanWait = timeouts ? static_cast<double>(s.waitSumMs.load()) / static_cast<double>(timeouts) : 0.0;
  // Output longer than size is cut off but still terminated, provided size isn't 0.
  std::snprintf(buf, size,
                "udx: sent=%llu resent_timeout=%llu resent_lost=%llu received=%llu duplicates=%llu acks_sent=%llu "
                "acks_received=%llu timeout_rto_ms=%.1f timeout_wait_ms=%.1f srtt_max_ms=%u rto_max_ms=%u "
                "links=%llu idle_broken=%llu peer_closed=%llu send_calls=%llu send_full=%llu send_dropped=%llu "
                "recv_calls=%llu recv_empty=%llu sleeps=%llu wake_writes=%llu",
                v(s.sent), v(s.resentTimeout), v(s.resentLost), v(s.received), v(s.duplicates), v(s.acksSent),
                v(s.acksReceived), meanRto, meanWait, s.srttMaxMs.load(), s.rtoMaxMs.load(), v(s.linksConnected),
                v(s.linksIdleBroken), v(s.linksPeerClosed), v(s.sendCalls), v(s.sendFull), v(s.sendDropped),
                v(s.recvCalls), v(s.recvEmpty), v(s.sleeps), v(s.wakeWrites));
  return buf;
}
