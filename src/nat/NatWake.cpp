// CNatWake: an eventfd that wakes the NAT test's socket waits.
#include "nat/NatWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

CNatWake::CNatWake() { m_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

CNatWake::~CNatWake() {
  if (m_fd >= 0) close(m_fd);
}

void CNatWake::Signal() {
  if (m_fd < 0) return;
  const uint64_t one = 1;
  (void)!write(m_fd, &one, sizeof one);
}

void CNatWake::Clear() {
  if (m_fd < 0) return;
  uint64_t v = 0;
  (void)!read(m_fd, &v, sizeof v);
}
