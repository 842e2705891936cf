// CPeerControlGuard: keeps one remote peer's small control messages within honest bounds: how
// many choke/unchoke answers its interest changes get, and when its control traffic is abusive.
#pragma once

#include <cstdint>

class CPeerControlGuard {
 public:
  // Counting windows.
  static constexpr uint64_t kWindowMs = 1000;
  // Choke/unchoke answers to interest changes per window. An honest peer changes its interest
  // a few times a second at most; a peer that toggles faster gets the answer for its latest
  // state once the next window begins.
  static constexpr uint32_t kMaxInterestAnswersPerWindow = 64;
  // Control messages per window (keep-alives, interest messages, haves of blocks already
  // announced, cancels of nothing). Honest peers send a handful a second; libtorrent-style
  // end-game cancels stay in the hundreds.
  static constexpr uint32_t kMaxControlPerWindow = 4096;
  // Consecutive windows past kMaxControlPerWindow that mark the peer abusive; within its first
  // kAbusiveWindows windows, one such window does.
  static constexpr uint32_t kAbusiveWindows = 2;
  // Control messages in a window that no honest peer reaches: a peer past it (in this window or
  // the one before) is the first to make room for a newcomer.
  static constexpr uint32_t kHonestControlPerWindow = kMaxControlPerWindow / 4;

  // One control message at tick now (ms): false when the peer is abusive and is to be dropped.
  bool CountControl(uint64_t now);
  // An interest change that wants its answer: true to answer now; false when this window's
  // answers are spent (the answer is owed to the next window).
  bool TakeInterestAnswer(uint64_t now);
  // True once when an owed answer may go (a new window began); the caller answers the peer's
  // interest as it stands then.
  bool TakeOwedAnswer(uint64_t now);

  uint32_t GetControlInWindow() const { return m_nControl; }
  // The peer's control traffic at tick now went past honest use, in this window or the one
  // before.
  bool IsPastHonestUse(uint64_t now) const;
  bool IsAnswerOwed() const { return m_bOwed; }

 private:
  // Starts a new window when the current one has ended.
  void Roll(uint64_t now);

  bool m_bStarted = false;
  uint64_t m_u64WindowStart = 0;
  uint64_t m_u64FirstStart = 0;  // the first window's start
  uint32_t m_nControl = 0;
  uint32_t m_nLastControl = 0;  // the count of the window before (0 when it was not the last)
  uint32_t m_nAnswers = 0;
  uint32_t m_nStrikes = 0;  // consecutive ended windows past kMaxControlPerWindow
  bool m_bOwed = false;
};
