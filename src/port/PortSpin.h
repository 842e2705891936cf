// Bounded wait a thread runs before it blocks: it looks at a condition for some microseconds,
// giving its processor to any other runnable thread between looks, so work handed over meanwhile
// costs neither side a wake-up and no ready thread waits for the spinner. A waiter whose spins
// keep failing spins less often.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstdlib>

#include "port/PortSimTime.h"

class CPortSpin {
 public:
  // Longest spin in microseconds (0: never spin).
  void SetMax(int us) { m_nMaxUs = us; }
  int GetMax() const { return m_nMaxUs; }

  // Calls ready() until it holds (true) or the spin ends (false). After kFailsBeforeBackoff
  // failed spins in a row the next waits skip spinning, twice as many each time up to
  // kMaxSkip; a spin that succeeds ends the back-off. Never spins in virtual time (a spinner
  // counts as busy, so it would hold the clock while it burns processor time).
  template <class Ready>
  bool Spin(Ready&& ready) {
    if (m_nMaxUs <= 0 || PortSimOn()) return false;
    if (m_nSkipLeft > 0) {
      --m_nSkipLeft;
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(m_nMaxUs);
    for (;;) {
      if (ready()) {
        m_nFails = 0;
        m_nSkip = 0;
        return true;
      }
      sched_yield();
      if (std::chrono::steady_clock::now() >= end) break;
    }
    if (++m_nFails >= kFailsBeforeBackoff) {
      m_nFails = 0;
      m_nSkip = m_nSkip == 0 ? 1 : (m_nSkip * 2 > kMaxSkip ? kMaxSkip : m_nSkip * 2);
      m_nSkipLeft = m_nSkip;
    }
    return false;
  }

 private:
  static constexpr int kFailsBeforeBackoff = 4;
  static constexpr int kMaxSkip = 64;
  int m_nMaxUs = 0;
  int m_nFails = 0;
  int m_nSkip = 0;
  int m_nSkipLeft = 0;
};

// How long the threads that hand peer data to each other (the UDP receive thread, the transport's
// socket and data threads, the film-session threads) spin before they sleep. A request and its
// piece cross about ten such hand-overs; at this length the threads of a busy transfer stay awake
// between the pieces of one round trip, while an idle one soon backs off.
inline constexpr int kPeerDataSpinUs = 250;

// Spin time in microseconds for the threads that hand peer data to each other: fallback, or the
// VEXO_SPIN_US environment variable when it is set (0 turns spinning off; benchmarks compare).
inline int PortSpinMicros(int fallback) {
  const char* v = std::getenv("VEXO_SPIN_US");
  if (v == nullptr || *v == 0) return fallback;
  const int n = std::atoi(v);
  return n < 0 ? 0 : (n > 1000 ? 1000 : n);
}
