// CStunDouble: STUN answers in the program's framing with per-test policies.
#include "doubles/nat/StunDouble.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "nat/StunMessage.h"
#include "nat/Wrapper.h"

namespace vexo_double {

namespace {

void PutBE16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

// Appends one address attribute of 12 bytes. The length field says 8 because it leaves out the
// type and the length itself.
void PutAddress(std::vector<uint8_t>& v, uint16_t type, uint32_t ip, uint16_t port) {
  PutBE16(v, type);
  PutBE16(v, 8);
  v.push_back(0);
  v.push_back(kStunFamilyIPv4);
  PutBE16(v, port);
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(ip >> s));
}

// Test numbers are not bit positions (10 maps to 8, 20 to 16), hence the table. An unknown test
// gives 0 and so cannot be dropped.
uint32_t DropBit(uint8_t test) {
  switch (test) {
    case STUN_TEST_I: return CStunDouble::kDropI;
    case STUN_TEST_II: return CStunDouble::kDropII;
    case STUN_TEST_III: return CStunDouble::kDropIII;
    case STUN_TEST_I2: return CStunDouble::kDropI2;
    case STUN_TEST_RELEASE: return CStunDouble::kDropRelease;
    default: return 0;
  }
}

bool IsLoopback(const std::string& ip) { return (ParseIp(ip) >> 24) == 127; }

}  // namespace

CStunDouble::CStunDouble(const StunDoubleConfig& cfg) : m_cfg(cfg) {}

// Opens one socket for each pair of address and port, and the tag tells them apart later. The two
// addresses and the two ports must differ, or endpoints would coincide and a change request could
// not be shown by the answer's source.
bool CStunDouble::Start() {
  if (!IsLoopback(m_cfg.ip) || !IsLoopback(m_cfg.ip2) || m_cfg.ip == m_cfg.ip2 || m_cfg.port == m_cfg.port2)
    return false;
  if (!ListenUdp(m_cfg.ip, m_cfg.port, kTagA1) || !ListenUdp(m_cfg.ip, m_cfg.port2, kTagA2) ||
      !ListenUdp(m_cfg.ip2, m_cfg.port, kTagB1) || !ListenUdp(m_cfg.ip2, m_cfg.port2, kTagB2))
    return false;
  return CDoubleServer::Start();
}

void CStunDouble::SetPolicy(const StunPolicy& p) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  m_policy = p;
}

int CStunDouble::Requests(int nTest) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  // The array has 21 places, 0 to 20, so a number outside them reads as 0 requests.
  return nTest >= 0 && nTest <= 20 ? m_nRequests[nTest] : 0;
}

// Unwraps and parses the request, picks the socket to answer from, builds the answer and wraps it
// again. Input that fails a check gets no answer and is not counted.
void CStunDouble::OnDatagram(int tag, const uint8_t* data, int len, const sockaddr_in& from) {
  if (len > CWrapper::kMaxDatagram) return;
  // UnWrap works on a buffer it may write to, and data is const, so it gets a copy. The message
  // then starts kHeadLen bytes in.
  std::vector<uint8_t> buf(data, data + len);
  const int n = CWrapper::UnWrap(buf.data(), len);
  STUN_MESSAGE req;
  if (n < 0 || !StunParseMessage(buf.data() + CWrapper::kHeadLen, n, req)) return;
  if (req.wType != STUN_BINDING_REQUEST && req.wType != STUN_RELEASE_REQUEST) return;
  // The first id byte carries the test number. Counting comes before the drop check, so a test can
  // see that a dropped request did arrive.
  const uint8_t test = req.id[0];
  if (test <= 20) ++m_nRequests[test];
  if (m_policy.dropMask & DropBit(test)) return;

  const uint32_t srcIP = ntohl(from.sin_addr.s_addr);
  const uint16_t srcPort = ntohs(from.sin_port);
  const bool onB = tag == kTagB1 || tag == kTagB2;
  const bool onPort2 = tag == kTagA2 || tag == kTagB2;
  // The change flags are relative to the socket that received the request. With both flags set, a
  // request to A1 is answered from B2, and one to B2 from A1.
  bool fromB = onB, fromPort2 = onPort2;
  if (req.wType == STUN_BINDING_REQUEST) {
    if (req.dwChangeRequest & STUN_CHANGE_IP) fromB = !fromB;
    if (req.dwChangeRequest & STUN_CHANGE_PORT) fromPort2 = !fromPort2;
    if (test == STUN_TEST_I && m_policy.bWrongSource) fromPort2 = !fromPort2;
  }
  const int sendTag = fromB ? (fromPort2 ? kTagB2 : kTagB1) : (fromPort2 ? kTagA2 : kTagA1);

  uint8_t id[kStunIdLen];
  std::memcpy(id, req.id, kStunIdLen);
  if (m_policy.bWrongTick) id[12] ^= 0x01;
  std::vector<uint8_t> msg;
  PutBE16(msg, req.wType == STUN_BINDING_REQUEST ? STUN_BINDING_RESPONSE : STUN_RELEASE_RESPONSE);
  // Placeholder for the attribute length, which is known only once the attributes are in.
  PutBE16(msg, 0);
  msg.insert(msg.end(), id, id + kStunIdLen);
  if (req.wType == STUN_BINDING_REQUEST) {
    const uint32_t mappedIP = m_policy.bUnbindableMapped ? kUnbindableIP : srcIP;
    uint16_t mappedPort = srcPort;
    // The sum wraps within 16 bits: port 65535 with a shift of 1 becomes 0. A negative shift works
    // as well.
    if (test == STUN_TEST_I2) mappedPort = static_cast<uint16_t>(mappedPort + m_policy.nI2PortShift);
    if (!(test == STUN_TEST_I && m_policy.bNoMapped)) PutAddress(msg, STUN_ATTR_MAPPED_ADDRESS, mappedIP, mappedPort);
    const uint32_t fromIP = ParseIp(fromB ? m_cfg.ip2 : m_cfg.ip);
    // Uses the flags after every flip, so the reported source is the real one even when
    // bWrongSource moved the answer to the other port.
    PutAddress(msg, STUN_ATTR_SOURCE_ADDRESS, fromIP, fromPort2 ? m_cfg.port2 : m_cfg.port);
    if (m_policy.bNoChangedAddress) PutAddress(msg, STUN_ATTR_CHANGED_ADDRESS, 0, 0);
    else PutAddress(msg, STUN_ATTR_CHANGED_ADDRESS, ParseIp(m_cfg.ip2), m_cfg.port2);
  }
  // The header is not counted. Three address attributes give 36, stored as 00 24; a release answer
  // has none and gives 0.
  const uint16_t attrLen = static_cast<uint16_t>(msg.size() - kStunHeaderLen);
  msg[2] = static_cast<uint8_t>(attrLen >> 8);
  msg[3] = static_cast<uint8_t>(attrLen);

  std::vector<uint8_t> frame(msg.size() + CWrapper::kOverhead);
  const int f = CWrapper::Wrap(msg.data(), static_cast<int>(msg.size()), frame.data(), static_cast<int>(frame.size()));
  if (f <= 0) return;
  // Flipped after wrapping, so that the message itself stays intact and only the trailer is wrong.
  if (m_policy.bBadTrailer) frame[static_cast<size_t>(f) - 2] ^= 0x01;
  SendUdp(sendTag, frame, from);
}

}  // namespace vexo_double
