// CNatWake: a descriptor that a waiting NAT-test loop polls beside its sockets, so that a stop
// request from another thread wakes it at once instead of at its next time-out.
#pragma once

class CNatWake {
 public:
  CNatWake();
  ~CNatWake();
  CNatWake(const CNatWake&) = delete;
  CNatWake& operator=(const CNatWake&) = delete;

  // The descriptor to poll for readability; -1 when it could not be made (then waits run to
  // their time-out, which still ends a test within one wait).
  int Fd() const { return m_fd; }
  // Makes Fd() readable until Clear(). Any thread.
  void Signal();
  void Clear();

 private:
  int m_fd = -1;
};
