/*
 * Moves UDP datagrams through one descriptor with as few system calls as it can. Sends from the
 * batch thread are copied into slots; Flush sorts them by destination into messages and
 * SendMessages hands those to the kernel. ReadDatagrams goes the other way: it fills several
 * buffers in one call, cuts coalesced ones apart and passes each piece to the sink, flushing the
 * answers as it goes. The descriptor and mode flags are atomics shared between threads, while
 * slots and receive buffers have no lock and belong to the batch thread. Queued datagrams stay in
 * their slots until a Flush.
 */
#include "udx/LocalUdp.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "port/PortUdpGro.h"
#include "udx/UdxSocketUtil.h"
#include "udx/UdxStats.h"

namespace {

constexpr int kMaxSegments = 64;           // per segmented send (the kernel's lower bound)
constexpr int kMaxSegmentedBytes = 65000;  // under the largest UDP payload
constexpr int kGroBufBytes = 65536;        // a coalesced read holds up to 64 KiB
constexpr int kGroBufs = 4;
// Must not exceed kPlainBufs, which sizes the header arrays in ReadDatagrams for both kinds of
// read.
constexpr int kPlainBufs = 32;
constexpr int kPlainBufBytes = UDX_MAX_DATAGRAM;

bool SameAddr(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

// Slot i owns the bytes from i * kSlotBytes on, so queueing a datagram needs no allocation.
CLocalUdp::CLocalUdp() : m_slotData(static_cast<size_t>(kBatch) * kSlotBytes) {}

CLocalUdp::~CLocalUdp() { Close(); }

// The new socket is bound before the old one is let go, so a failure leaves the current descriptor
// in place.
bool CLocalUdp::Create(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::fprintf(stderr, "udx: socket failed: %s\n", std::strerror(errno));
    return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    std::fprintf(stderr, "udx: bind to port %u failed: %s\n", static_cast<unsigned>(port), std::strerror(errno));
    close(fd);
    return false;
  }
  UdxRaiseSocketBuffers(fd);
  // Has to run before the flag below changes: Close consults the flag as it was set for the old
  // descriptor, and a shared one must stay open.
  Close();
  m_bCloseOnClose = true;
  m_fd.store(fd, std::memory_order_release);
  m_bRead.store(true, std::memory_order_release);
  EnableSegmentedReceive(fd, true);
  return true;
}

bool CLocalUdp::Attach(int fd, bool bRead) {
  if (fd < 0) return false;
  const int old = m_fd.exchange(fd, std::memory_order_acq_rel);
  // A socket of our own goes at Close (the socket thread may be using it this moment); one the
  // caller shared stays open. The transport's streams go through it, so its buffers grow to what
  // a socket of our own asks for (never shrink).
  if (old >= 0 && old != fd && m_bCloseOnClose) m_nRetiredFd = old;
  if (old != fd) UdxGrowSocketBuffers(fd);
  m_bGroOn.store(false, std::memory_order_release);
  m_bCloseOnClose = false;
  m_bRead.store(bRead, std::memory_order_release);
  return true;
}

// The flag goes up only if the kernel took the option; otherwise ReadDatagrams stays with plain
// buffers.
void CLocalUdp::EnableSegmentedReceive(int fd, bool on) {
  // Only sockets of our own read segmented: a shared one must keep handing its owner single
  // datagrams.
  const bool ok = PortSetCoalescedReads(fd, on);
  m_bGroOn.store(on && ok, std::memory_order_release);
}

void CLocalUdp::Close() {
  // Swapping in -1 means a second Close finds nothing left to close.
  const int fd = m_fd.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0 && m_bCloseOnClose) close(fd);
  if (m_nRetiredFd >= 0) close(m_nRetiredFd);
  m_nRetiredFd = -1;
  m_bGroOn.store(false, std::memory_order_release);
}

// The option is switched off on the socket itself first, so whoever takes the descriptor gets
// single datagrams again. A retired descriptor is left for Close.
int CLocalUdp::Dettach() {
  const int fd = m_fd.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0 && m_bGroOn.load(std::memory_order_acquire)) EnableSegmentedReceive(fd, false);
  m_bGroOn.store(false, std::memory_order_release);
  return fd;
}

// After Create(0) this is how to learn the port the kernel picked.
bool CLocalUdp::GetBoundAddr(sockaddr_in& out) const {
  const int fd = GetFd();
  if (fd < 0) return false;
  socklen_t l = sizeof(out);
  return getsockname(fd, reinterpret_cast<sockaddr*>(&out), &l) == 0 && out.sin_family == AF_INET;
}

void CLocalUdp::SetBatchThread(bool on) {
  if (on) {
    // Must be called on the batching thread itself. The id is written before the flag is released,
    // so a thread that sees the flag in IsBatchThread also sees the id.
    m_batchThread = pthread_self();
    m_bHasBatchThread.store(true, std::memory_order_release);
  } else {
    m_bHasBatchThread.store(false, std::memory_order_release);
  }
}

bool CLocalUdp::IsBatchThread() const {
  return m_bHasBatchThread.load(std::memory_order_acquire) && pthread_equal(pthread_self(), m_batchThread);
}

int CLocalUdp::__SendUdxBuff(sockaddr* to, uint8_t* data, int len) {
  if (to == nullptr || data == nullptr || len <= 0) return 0;
  // A datagram too large for a slot leaves at once even on the batch thread, and so may overtake
  // queued ones.
  if (!IsBatchThread() || len > kSlotBytes) return UdxSendDatagram(GetFd(), to, data, len);
  if (m_nSlots == kBatch) Flush();
  Slot& s = m_slots[m_nSlots];
  std::memcpy(&s.to, to, sizeof(s.to));
  s.len = len;
  // The bytes are copied, so the caller may reuse its buffer on return; the 1 returned here means
  // queued, not sent.
  std::memcpy(m_slotData.data() + static_cast<size_t>(m_nSlots) * kSlotBytes, data, static_cast<size_t>(len));
  ++m_nSlots;
  return 1;
}

void CLocalUdp::Flush() {
  const int n = m_nSlots;
  if (n == 0) return;
  // The slots count as free from here on, yet the messages built below still point into them, so
  // nothing may be queued until SendMessages returns.
  m_nSlots = 0;
  const int fd = GetFd();
  if (fd < 0) {
    m_u64Dropped += static_cast<uint64_t>(n);
    return;
  }
  // Chain the slots of each destination in order; each destination's chain then becomes
  // messages of consecutive equal-sized datagrams (a shorter one may end a message).
  int next[kBatch];
  // Slots bound for A, B, A give heads 0 and 1, tails 2 and 1, and next[0] = 2: two groups, each
  // in the order it was queued.
  int groupHead[kBatch], groupTail[kBatch];
  int groups = 0;
  for (int i = 0; i < n; ++i) {
    next[i] = -1;
    int g = 0;
    while (g < groups && !SameAddr(m_slots[groupHead[g]].to, m_slots[i].to)) ++g;
    if (g == groups) {
      groupHead[g] = groupTail[g] = i;
      ++groups;
    } else {
      next[groupTail[g]] = i;
      groupTail[g] = i;
    }
  }
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  alignas(cmsghdr) char ctrl[kBatch][CMSG_SPACE(sizeof(uint16_t))];
  const bool gso = m_bGso.load(std::memory_order_relaxed);
  // Each slot takes one iov entry and each message holds at least one slot, so kBatch entries
  // suffice for both arrays.
  int m = 0, v = 0;
  for (int g = 0; g < groups; ++g) {
    int i = groupHead[g];
    while (i >= 0) {
      const int seg = m_slots[i].len;
      const int firstIov = v;
      int count = 0, total = 0;
      while (i >= 0) {
        const int len = m_slots[i].len;
        // Lengths 1200, 1200, 700, 1200 become one message of three (3100 bytes) and one of a
        // single datagram. With 64 datagrams of 1200 the byte limit splits first: 54 make 64800,
        // and a 55th would pass 65000.
        if (count > 0 && (!gso || len > seg || count == kMaxSegments || total + len > kMaxSegmentedBytes)) break;
        iov[v].iov_base = m_slotData.data() + static_cast<size_t>(i) * kSlotBytes;
        iov[v].iov_len = static_cast<size_t>(len);
        ++v;
        ++count;
        total += len;
        i = next[i];
        // The kernel cuts the payload every seg bytes, so only the last piece may be shorter.
        if (len < seg) break;
      }
      msghdr& h = msgs[m].msg_hdr;
      std::memset(&h, 0, sizeof(h));
      h.msg_name = &m_slots[groupHead[g]].to;
      h.msg_namelen = sizeof(sockaddr_in);
      h.msg_iov = &iov[firstIov];
      h.msg_iovlen = static_cast<size_t>(count);
#ifdef UDP_SEGMENT
      // A lone datagram needs no segment size and goes out as an ordinary send.
      if (count > 1) {
        h.msg_control = ctrl[m];
        h.msg_controllen = sizeof(ctrl[m]);
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const uint16_t segSize = static_cast<uint16_t>(seg);
        std::memcpy(CMSG_DATA(c), &segSize, sizeof(segSize));
      }
#endif
      msgs[m].msg_len = 0;
      ++m;
    }
  }
  SendMessages(msgs, m, fd);
}

void CLocalUdp::SendMessages(mmsghdr* msgs, int count, int fd) {
  int sent = 0, waits = 0;
  while (sent < count) {
    const int r = sendmmsg(fd, msgs + sent, static_cast<unsigned>(count - sent), MSG_DONTWAIT);
    ++m_u64SendCalls;
    UdxCount(UdxStats().sendCalls);
    if (r > 0) {
      // Each iov entry is one datagram, so msg_iovlen counts datagrams, not messages.
      for (int k = sent; k < sent + r; ++k) m_u64Datagrams += msgs[k].msg_hdr.msg_iovlen;
      sent += r;
      continue;
    }
    // sendmmsg reports an error only when the first message it was given fails, so this one
    // concerns msgs[sent]; earlier ones have already left.
    const int err = errno;
    if (err == EINTR) continue;
    msghdr& h = msgs[sent].msg_hdr;
    if ((err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) && waits < 2) {
      // The socket's buffer is full: wait a little for room rather than drop the batch. (In
      // virtual time the thread counts as busy meanwhile: at most two real waits of 5 ms, and
      // the kernel drains the buffer without any thread of the simulation.)
      UdxCount(UdxStats().sendFull);
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 5);
      // Not reset after a success: the two waits are for the whole call. Later messages that find
      // the buffer full are dropped one by one.
      ++waits;
      continue;
    }
    // Only a message of several datagrams was segmented; for a single one these errors mean
    // something else and it is dropped below.
    if (h.msg_iovlen > 1 && (err == EIO || err == EINVAL || err == EOPNOTSUPP || err == ENOPROTOOPT)) {
      // The path cannot segment: from now on one datagram per message.
      if (m_bGso.exchange(false)) std::fprintf(stderr, "udx: segmented sends unavailable (%s)\n", std::strerror(err));
      // Later messages of this batch were already built as segmented and may come through here
      // too; the exchange above keeps the notice to one line.
      for (size_t k = 0; k < h.msg_iovlen; ++k)
        m_u64Datagrams += static_cast<uint64_t>(UdxSendDatagram(fd, static_cast<sockaddr*>(h.msg_name),
                                                                static_cast<uint8_t*>(h.msg_iov[k].iov_base),
                                                                static_cast<int>(h.msg_iov[k].iov_len)));
      ++sent;
      continue;
    }
    // Lost like a datagram on the wire; retransmission covers it.
    if (err != EAGAIN && err != EWOULDBLOCK && err != ENOBUFS)
      std::fprintf(stderr, "udx: send of %zu datagrams failed: %s\n", static_cast<size_t>(h.msg_iovlen),
                   std::strerror(err));
    m_u64Dropped += h.msg_iovlen;
    UdxCount(UdxStats().sendDropped, h.msg_iovlen);
    ++sent;
  }
}

int CLocalUdp::ReadDatagrams(IRowUdpSink* sink) {
  const int fd = GetFd();
  if (fd < 0 || !m_bRead.load(std::memory_order_acquire)) return 0;
  // Buffers for coalesced reads hold single datagrams as well, so they are only ever grown.
  const bool gro = m_bGroOn.load(std::memory_order_acquire);
  if (m_nRecvBufs == 0 || (gro && m_nRecvBufBytes < kGroBufBytes)) {
    m_nRecvBufs = gro ? kGroBufs : kPlainBufs;
    m_nRecvBufBytes = gro ? kGroBufBytes : kPlainBufBytes;
    m_recvData.assign(static_cast<size_t>(m_nRecvBufs) * static_cast<size_t>(m_nRecvBufBytes), 0);
  }
  mmsghdr hdrs[kPlainBufs];
  iovec iov[kPlainBufs];
  sockaddr_in names[kPlainBufs];
  alignas(cmsghdr) char ctrl[kPlainBufs][kPortCoalescedCtrlLen];
  // Rebuilt for every read because the kernel overwrites the name length, control length and
  // flags.
  for (int k = 0; k < m_nRecvBufs; ++k) {
    iov[k].iov_base = m_recvData.data() + static_cast<size_t>(k) * static_cast<size_t>(m_nRecvBufBytes);
    iov[k].iov_len = static_cast<size_t>(m_nRecvBufBytes);
    msghdr& h = hdrs[k].msg_hdr;
    std::memset(&h, 0, sizeof(h));
    h.msg_name = &names[k];
    h.msg_namelen = sizeof(names[k]);
    h.msg_iov = &iov[k];
    h.msg_iovlen = 1;
    h.msg_control = ctrl[k];
    h.msg_controllen = sizeof(ctrl[k]);
    hdrs[k].msg_len = 0;
  }
  int r;
  do {
    r = recvmmsg(fd, hdrs, static_cast<unsigned>(m_nRecvBufs), MSG_DONTWAIT, nullptr);
  } while (r < 0 && errno == EINTR);
  UDX_STATS& stats = UdxStats();
  UdxCount(stats.recvCalls);
  if (r <= 0) UdxCount(stats.recvEmpty);
  int total = 0;
  for (int k = 0; k < r; ++k) {
    msghdr& h = hdrs[k].msg_hdr;
    const int len = static_cast<int>(hdrs[k].msg_len);
    // A truncated read has lost its tail, and without an IPv4 sender there is no peer to credit,
    // so the whole buffer is skipped.
    if ((h.msg_flags & MSG_TRUNC) || h.msg_namelen < sizeof(sockaddr_in) || names[k].sin_family != AF_INET) continue;
    const int g = PortCoalescedSegmentSize(h);
    const int seg = g > 0 ? g : len;
    uint8_t* base = static_cast<uint8_t*>(iov[k].iov_base);
    // With len 3000 and seg 1200 the sink gets 1200, 1200 and 600 bytes. An empty datagram skips
    // the loop, so a seg of 0 is no endless loop. The pointers lead into the receive buffer, which
    // the next read overwrites.
    for (int off = 0; off < len; off += seg) {
      sink->_OnRead(reinterpret_cast<sockaddr*>(&names[k]), base + off, std::min(seg, len - off));
      ++total;
    }
    if (m_nSlots > 0) Flush();
  }
  return total;
}
