// The lock a download holds on its output for as long as it runs: a second download into the
// same output, in this process or another, is refused instead of writing over the first one's
// blocks. The lock is a flock on "<output>.lock" beside the output, which holds the holder's
// process id and is removed when the lock is released (a lock file left by a killed holder is
// taken over by the next download).
#pragma once

#include <string>

namespace downloader {

// "<output>.lock".
std::string output_lock_path(const std::string& output);

class OutputLock {
 public:
  enum Result {
    kTaken,   // this object holds the output
    kHeld,    // another download holds it
    kFailed,  // no lock file could be made there (error() says why)
  };
  OutputLock() = default;
  ~OutputLock() { Release(); }
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

  // Takes the lock of output without waiting.
  Result Take(const std::string& output);
  // Removes the lock file and lets the lock go (nothing when none is held).
  void Release();
  bool Held() const { return m_fd >= 0; }
  // After kHeld: the holder's process id as its lock file gives it, 0 when not known.
  int holder() const { return m_holder; }
  // After kFailed: the system's reason.
  const std::string& error() const { return m_error; }

 private:
  int m_fd = -1;
  std::string m_path;
  int m_holder = 0;
  std::string m_error;
};

}  // namespace downloader
