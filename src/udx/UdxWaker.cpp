#include "udx/UdxWaker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "udx/UdxAssert.h"
#include "udx/UdxStats.h"

CUdxWaker::CUdxWaker() {
  m_efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_efd < 0) std::fprintf(stderr, "udx: eventfd failed: %s\n", std::strerror(errno));
}

CUdxWaker::~CUdxWaker() {
  if (m_efd >= 0) close(m_efd);
}

void CUdxWaker::Signal() {
  m_bPending.store(true, std::memory_order_seq_cst);
  if (PortSimOn() && SimSignal()) return;
  if (!m_bSleeping.load(std::memory_order_seq_cst) || m_efd < 0) return;
  const uint64_t one = 1;
  UdxCount(UdxStats().wakeWrites);
  // A full counter (never reached: the waiter drains it) or an interrupted write still leaves
  // the descriptor readable or the waiter's bounded sleep to end the wait.
  if (write(m_efd, &one, sizeof(one)) < 0 && errno != EAGAIN && errno != EINTR)
    std::fprintf(stderr, "udx: waking a thread failed: %s\n", std::strerror(errno));
}

void CUdxWaker::Sleep(int ms, int fd) {
  pollfd p[2] = {{m_efd, POLLIN, 0}, {fd, POLLIN, 0}};
  const int n = fd >= 0 ? 2 : 1;
  UdxCount(UdxStats().sleeps);
  if (m_efd < 0) {
    p[0].fd = -1;  // poll ignores it; the wait is then bounded by ms alone
  }
  if (poll(p, static_cast<nfds_t>(n), ms) > 0 && (p[0].revents & POLLIN)) {
    uint64_t drained;
    if (read(m_efd, &drained, sizeof(drained)) < 0) {
      // Another reader drained it first; nothing is lost, the caller re-tests its work.
    }
  }
}

bool CUdxWaker::SimSignal() {
  // The record stays valid while it is filed: the waiter takes it off under the mutex before its
  // wait returns (and so before its thread may end).
  std::lock_guard<std::mutex> lk(m_simMu);
  return m_pSimWaiter != nullptr && PortSimWake(m_pSimWaiter);
}

bool CUdxWaker::Readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLERR)) != 0;
}
