// CStun: the NAT test's send schedule (read from the tick clock), answer checks and classification.
#include "nat/Stun.h"

#include <errno.h>
#include <poll.h>
#include <sys/random.h>

#include <cassert>
#include <cstring>
#include <random>

#include "nat/NatTiming.h"
#include "nat/Udp.h"
#include "nat/Wrapper.h"
#include "port/PortTick.h"

namespace {

// Classifies the NAT in front of the device by sending STUN requests from two sockets and noting
// which are answered, and from where. stunNatType2 is the loop: SendDue sends the tests still open
// once a second, HandleAnswer checks each datagram and marks its slot in a TEST_RECORD, Settled
// allows an early end, and Classify turns the record into a result. ReleaseChannel frees the
// server's channel over a socket of its own. The server address, session tick, id address and
// random bytes must be set beforehand, because requests and answer checks are built from them.
constexpr int kRecvBufLen = 2048;
enum { kSlotI = 0, kSlotII = 1, kSlotIII = 2, kSlotI2 = 3, kSlotRelease = 4 };
constexpr uint16_t kTestKindNatType = 1;

int SlotOf(uint8_t nTest) {
  switch (nTest) {
    case STUN_TEST_I: return kSlotI;
    case STUN_TEST_II: return kSlotII;
    case STUN_TEST_III: return kSlotIII;
    case STUN_TEST_I2: return kSlotI2;
    case STUN_TEST_RELEASE: return kSlotRelease;
    default: return -1;
  }
}

void RandomBytes(uint8_t* p, size_t n) {
  // A failed or short read falls through to the second source, which fills the whole buffer again.
  if (getrandom(p, n, 0) == static_cast<ssize_t>(n)) return;
  std::random_device rd;
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rd());
}

// Reads one framed answer from fd: the STUN message parsed, and its sender. False when the
// datagram is refused anywhere on the way.
bool ReadAnswer(int fd, STUN_MESSAGE& msg, uint32_t& dwSrcIP, uint16_t& wSrcPort) {
  uint8_t buf[kRecvBufLen];
  int n = kRecvBufLen;
  if (!CUdp::getMessage(fd, buf, n, dwSrcIP, wSrcPort)) return false;
  const int m = CWrapper::UnWrap(buf, n);  // refuses 2047 bytes and more
  if (m < 0) return false;
  return StunParseMessage(buf + CWrapper::kHeadLen, m, msg) != 0;
}

}  // namespace

CStun::CStun() = default;

CStun::~CStun() {
  // The thread runs the derived object's code: the derived destructor has ended it already.
  assert(!m_thread.joinable() && "test thread ended before CStun is destroyed");
  CloseTestSockets();
}

void CStun::CloseTestSockets() {
  CUdp::closePort(m_fdTest1);
  CUdp::closePort(m_fdTest2);
}

// Refills the rows of all five tests at once. Doing this during a test would change its ids, and
// answers to earlier sends would then fail the comparison in HandleAnswer.
void CStun::NewSessionIds() { RandomBytes(&m_random[0][0], sizeof m_random); }

void CStun::MakeId(uint8_t nTest, uint8_t out[kStunIdLen]) const {
  const int slot = SlotOf(nTest);
  const uint8_t addr[4] = {static_cast<uint8_t>(m_dwIdAddrIP >> 24), static_cast<uint8_t>(m_dwIdAddrIP >> 16),
                           static_cast<uint8_t>(m_dwIdAddrIP >> 8), static_cast<uint8_t>(m_dwIdAddrIP)};
  // An unknown test number gives slot -1, which must not index the array, so row 0 is used.
  StunMakeId(out, nTest, m_random[slot < 0 ? 0 : slot], addr, m_dwSessionTick);
}

int CStun::SendTest(int fd, uint8_t nTest, uint32_t dwChange, uint32_t dwIP, uint16_t wPort) {
  uint8_t id[kStunIdLen];
  MakeId(nTest, id);
  uint8_t msg[64];
  uint8_t frame[64 + CWrapper::kOverhead];
  const int n = StunBuildBindingRequest(id, dwChange, msg, sizeof msg);
  const int f = CWrapper::Wrap(msg, n, frame, sizeof frame);
  if (!n || !f) return -1;
  // A send result of 0 still counts as a send and uses up a try; only a negative one ends the
  // test.
  return CUdp::sendMessage(fd, frame, f, dwIP, wPort) < 0 ? -1 : 1;
}

int CStun::SendDue(TEST_RECORD& rec) {
  bool sent = false;
  if (!rec.bAnswered[kSlotI]) {
    if (rec.nSends[kSlotI] >= kMaxSendsI) return 0;
    if (SendTest(m_fdTest1, STUN_TEST_I, 0, m_dwServerIP, m_wServerPort) < 0) return -1;
    ++rec.nSends[kSlotI];
    sent = true;
  }
  // Test III starts once test II is answered or has used its sends.
  if (!rec.bAnswered[kSlotII] && rec.nSends[kSlotII] < kMaxSendsII) {
    if (SendTest(m_fdTest2, STUN_TEST_II, STUN_CHANGE_IP, m_dwServerIP, m_wServerPort) < 0) return -1;
    ++rec.nSends[kSlotII];
    sent = true;
  } else if (!rec.bAnswered[kSlotIII] && rec.nSends[kSlotIII] < kMaxSendsII) {
    if (SendTest(m_fdTest2, STUN_TEST_III, STUN_CHANGE_PORT, m_dwServerIP, m_wServerPort) < 0) return -1;
    ++rec.nSends[kSlotIII];
    sent = true;
  }
  if (rec.bAnswered[kSlotI] && !rec.bAnswered[kSlotI2] && !rec.bI2GaveUp) {
    if (!rec.changed.dwIP || !rec.changed.wPort || rec.nSends[kSlotI2] >= kMaxSendsI) {
      rec.bI2GaveUp = true;
    } else {
      if (SendTest(m_fdTest1, STUN_TEST_I2, 0, rec.changed.dwIP, rec.changed.wPort) < 0) return -1;
      ++rec.nSends[kSlotI2];
      sent = true;
    }
  }
  // 0 comes one interval after the last send, so the last request also had its second to be
  // answered.
  return sent ? 1 : 0;
}

void CStun::HandleAnswer(int fd, TEST_RECORD& rec) {
  STUN_MESSAGE msg;
  uint32_t ip = 0;
  uint16_t port = 0;
  if (!ReadAnswer(fd, msg, ip, port) || msg.wType != STUN_BINDING_RESPONSE) return;
  const int slot = SlotOf(msg.id[0]);
  // Release answers must stop here: their slot is 4, and the record's arrays have only four
  // entries.
  if (slot < 0 || slot == kSlotRelease) return;
  // The whole id must come back: test number, random bytes, address word and session tick.
  uint8_t expect[kStunIdLen];
  MakeId(msg.id[0], expect);
  if (std::memcmp(expect, msg.id, kStunIdLen) != 0) return;
  // Tests II and III may be answered before test I. The other address and port are not known then,
  // so only the difference from the server's own can be checked.
  const bool changedKnown = rec.bAnswered[kSlotI];
  switch (slot) {
    case kSlotI:
      // From the server's address; the mapped address is what the test is about.
      if (ip != m_dwServerIP || port != m_wServerPort) return;
      // The first valid answer is kept; answers to resends must not replace the mapping that test
      // I(2) is compared with.
      if (!msg.mapped.bPresent || !msg.mapped.dwIP || rec.bAnswered[kSlotI]) return;
      rec.mapped = msg.mapped;
      rec.changed = msg.changed;
      rec.bAnswered[kSlotI] = true;
      break;
    case kSlotII:
      // From the server's other address.
      if (ip == m_dwServerIP || (changedKnown && ip != rec.changed.dwIP)) return;
      rec.bAnswered[kSlotII] = true;
      break;
    case kSlotIII:
      // From the server's address, other port.
      if (ip != m_dwServerIP || port == m_wServerPort || (changedKnown && port != rec.changed.wPort)) return;
      rec.bAnswered[kSlotIII] = true;
      break;
    case kSlotI2:
      if (!changedKnown || ip != rec.changed.dwIP || port != rec.changed.wPort) return;
      if (!msg.mapped.bPresent || rec.bAnswered[kSlotI2]) return;
      // Both requests leave from the same socket, so a different mapping, say port 40000 and then
      // 40001, shows that it depends on the destination.
      rec.bSameMapping = msg.mapped.dwIP == rec.mapped.dwIP && msg.mapped.wPort == rec.mapped.wPort;
      rec.bAnswered[kSlotI2] = true;
      break;
    default: break;
  }
}

bool CStun::Settled(const TEST_RECORD& rec) {
  return rec.bAnswered[kSlotI] && (rec.bAnswered[kSlotI2] || rec.bI2GaveUp) &&
         (rec.bAnswered[kSlotII] || rec.nSends[kSlotII] >= kMaxSendsII) &&
         (rec.bAnswered[kSlotIII] || rec.nSends[kSlotIII] >= kMaxSendsII);
}

int CStun::Classify(const TEST_RECORD& rec) const {
  if (!rec.bAnswered[kSlotI] || !rec.bAnswered[kSlotI2]) return NatType_Failed;
  // The mapped address is the device's own when a socket can be bound to it.
  bool behindNat = true;
  int fd = CUdp::openPort(0, rec.mapped.dwIP);
  if (fd >= 0) {
    behindNat = false;
    CUdp::closePort(fd);
  }
  if (!behindNat) return rec.bAnswered[kSlotII] ? NatType_Open : NatType_SymmetricFirewall;
  // The order decides: an answer to test II means full cone whatever the mapping showed, and a
  // changed mapping outranks an answer to test III.
  if (rec.bAnswered[kSlotII]) return NatType_FullCone;
  if (!rec.bSameMapping) return NatType_Symmetric;
  return rec.bAnswered[kSlotIII] ? NatType_RestrictedCone : NatType_PortRestrictedCone;
}

int CStun::stunNatType2() {
  CloseTestSockets();
  m_fdTest1 = CUdp::openPort(0, 0);
  m_fdTest2 = CUdp::openPort(0, 0);
  // If only one socket opened, it stays in its member until the next CloseTestSockets.
  if (m_fdTest1 < 0 || m_fdTest2 < 0) return NatType_Failed;
  TEST_RECORD rec;
  bool stopped = false;
  // The first requests go out one interval after the start, not at once.
  uint64_t next = GetTickCount64() + kResendMs;
  for (;;) {
    if (m_bStop.load(std::memory_order_acquire)) {
      stopped = true;
      break;
    }
    pollfd fds[3] = {{m_fdTest1, POLLIN, 0}, {m_fdTest2, POLLIN, 0}, {m_wake.Fd(), POLLIN, 0}};
    const int r = poll(fds, m_wake.Fd() >= 0 ? 3 : 2, NatRealWaitMs(GetTickCount64(), next));
    if (r < 0) {
      // An interrupted wait starts over with the time left until next; any other poll error leaves
      // the loop and classifies what has been learned.
      if (errno == EINTR) continue;
      break;
    }
    if (m_bStop.load(std::memory_order_acquire)) {
      stopped = true;
      break;
    }
    if (r > 0) {
      if (fds[0].revents & (POLLIN | POLLERR)) HandleAnswer(m_fdTest1, rec);
      if (fds[1].revents & (POLLIN | POLLERR)) HandleAnswer(m_fdTest2, rec);
      if (Settled(rec)) break;
    }
    // Checked even when datagrams arrived, so steady traffic cannot hold back the sends.
    const uint64_t now = GetTickCount64();
    if (now >= next) {
      const int s = SendDue(rec);
      if (s < 0) return NatType_Failed;
      if (s == 0) break;
      next = now + kResendMs;
    }
  }
  // A test cut short says nothing reliable about the tests still running: report it incomplete.
  if (stopped) return NatType_Failed;
  return Classify(rec);
}

void CStun::ReleaseChannel() {
  int fd = CUdp::openPort(0, 0);
  if (fd < 0) return;
  uint8_t id[kStunIdLen];
  // One id serves all tries, so a late answer to an earlier try still ends the release.
  MakeId(STUN_TEST_RELEASE, id);
  uint8_t msg[64];
  uint8_t frame[64 + CWrapper::kOverhead];
  const int n = StunBuildReleaseRequest(id, kTestKindNatType, msg, sizeof msg);
  const int f = CWrapper::Wrap(msg, n, frame, sizeof frame);
  bool done = !n || !f;
  // Up to 11 tries of 100 ms each, about 1.1 seconds without an answer.
  for (int i = 0; i < kReleaseTries && !done; ++i) {
    if (CUdp::sendMessage(fd, frame, f, m_dwServerIP, m_wServerPort) < 0) break;
    // When the test is being stopped the request goes once, without waiting for its answer.
    if (m_bStop.load(std::memory_order_acquire)) break;
    const uint64_t deadline = GetTickCount64() + kReleaseWaitMs;
    for (;;) {
      const uint64_t now = GetTickCount64();
      if (now >= deadline) break;
      pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake.Fd(), POLLIN, 0}};
      const int r = poll(fds, m_wake.Fd() >= 0 ? 2 : 1, NatRealWaitMs(now, deadline));
      if (r < 0 && errno != EINTR) {
        done = true;
        break;
      }
      if (m_bStop.load(std::memory_order_acquire)) {
        done = true;
        break;
      }
      // A time-out or other wake-up returns to the deadline check, and so does a wrong answer
      // below; neither extends the wait of this try.
      if (r <= 0 || !(fds[0].revents & (POLLIN | POLLERR))) continue;
      STUN_MESSAGE ans;
      uint32_t ip = 0;
      uint16_t port = 0;
      if (ReadAnswer(fd, ans, ip, port) && ans.wType == STUN_RELEASE_RESPONSE && ip == m_dwServerIP &&
          port == m_wServerPort && std::memcmp(ans.id, id, kStunIdLen) == 0) {
        done = true;
        break;
      }
    }
  }
  CUdp::closePort(fd);
}
