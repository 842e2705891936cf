// CReservationDouble: the server side of the channel reservation, with its fault modes.
#include "doubles/nat/ReservationDouble.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/BuiltinKeys.h"
#include "nat/CryptOp.h"
#include "nat/ResourceQuery.h"

namespace vexo_double {

namespace {

constexpr int kRequestLen = CResourceQuery::kRequestTextLen;  // plain text; one more on the wire

}  // namespace

CReservationDouble::CReservationDouble(const std::string& ip, uint16_t port) : m_strIp(ip), m_wPort(port) {}

bool CReservationDouble::Start() {
  if ((ParseIp(m_strIp) >> 24) != 127 || !ListenUdp(m_strIp, m_wPort, kTag)) return false;
  return CDoubleServer::Start();
}

void CReservationDouble::SetMode(Mode m) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  m_mode = m;
}

void CReservationDouble::SetBusyWait(uint32_t ms) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  m_dwBusyWait = ms;
}

void CReservationDouble::SetChallenge(const std::string& key, const std::string& data) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  m_strKey = key;
  m_strData = data;
}

int CReservationDouble::Requests() {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  return m_nRequests;
}
int CReservationDouble::Identities() {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  return m_nIdentities;
}
int CReservationDouble::GoodProofs() {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  return m_nGoodProofs;
}
int CReservationDouble::Datagrams() {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  return m_nDatagrams;
}

// Enciphers the text under the first 5 bytes of kResCommKey and sends it. The result is one byte
// longer than the text, so "READY" leaves as 6 bytes. When enciphering fails nothing is sent.
void CReservationDouble::Reply(const std::string& text, const sockaddr_in& to) {
  CCryptOp c;
  std::vector<uint8_t> out(text.size() + 1);
  if (!c.Encript(out.data(), reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                 vexo_keys::kResCommKey, 5))
    return;
  SendUdp(kTag, out, to);
}

// Serves both steps of the exchange: a kind 1 request gets the challenge, a kind 2 request brings
// the proof. Nothing is kept per client. A proof is checked against the key and data held at that
// moment, so calling SetChallenge between the two steps makes a proof for the old challenge fail.
void CReservationDouble::OnDatagram(int, const uint8_t* data, int len, const sockaddr_in& from) {
  // Counted ahead of the mode and length checks, so Datagrams() also rises in silent mode and for
  // malformed input.
  ++m_nDatagrams;
  if (m_mode == Mode::kSilent) return;
  if (m_mode == Mode::kGarbage) {
    // The length is taken before the seed moves on: 12345 % 30 is 15, so the first answer has 20
    // bytes. Lengths stay within 5 to 34, and the fixed starting seed makes the series the same on
    // each run.
    std::vector<uint8_t> junk(5 + m_dwGarbageSeed % 30);
    for (auto& b : junk) {
      // The unsigned product wraps modulo 2^32 by design of this generator. The byte comes from
      // bits 16 to 23 because the lowest bits repeat after very few steps.
      m_dwGarbageSeed = m_dwGarbageSeed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(m_dwGarbageSeed >> 16);
    }
    SendUdp(kTag, junk, from);
    return;
  }
  if (len < kRequestLen + 1 || len > 64) return;
  CCryptOp c;
  uint8_t head[kRequestLen + 1];
  // Only the request part is deciphered here. The proof behind it is enciphered separately under
  // the challenge key.
  std::memcpy(head, data, sizeof head);
  char text[kRequestLen + 1] = {};
  if (c.Decript(reinterpret_cast<uint8_t*>(text), head, kRequestLen + 1, vexo_keys::kResCommKey, 5) != kRequestLen)
    return;
  // The plain text has REQUEST at 0, the kind digit at 7, the proof length as two hex digits at
  // 24, and REQUEST again at 26.
  if (std::memcmp(text, "REQUEST", 7) != 0 || std::memcmp(text + 26, "REQUEST", 7) != 0) return;
  const int kind = text[7] - '0';
  unsigned proofLen = 0;
  if (std::sscanf(text + 24, "%2X", &proofLen) != 1) return;
  if (kind == 1 && len == kRequestLen + 1) {
    ++m_nRequests;
    char head2[8];
    // Key and data each follow their length in two hex digits. The default challenge reads
    // IDENTITY04K3Y908DATA5X7QIDENTITY.
    std::snprintf(head2, sizeof head2, "%02X", static_cast<unsigned>(m_strKey.size()));
    std::string ch = std::string("IDENTITY") + head2 + m_strKey;
    std::snprintf(head2, sizeof head2, "%02X", static_cast<unsigned>(m_strData.size()));
    ch += head2 + m_strData + "IDENTITY";
    Reply(ch, from);
    return;
  }
  // The length stated in the enciphered text must equal the bytes that follow the request, so a
  // cut or padded identity answer is dropped without being counted.
  if (kind != 2 || static_cast<int>(proofLen) != len - (kRequestLen + 1) || proofLen < 1) return;
  ++m_nIdentities;
  std::vector<uint8_t> proof(data + kRequestLen + 1, data + len);
  std::vector<uint8_t> plain(proof.size() + 1);
  // The proof is the challenge data enciphered with the challenge key. With the default data it
  // must decipher to exactly 8 characters; the length is compared first so that memcmp looks at
  // deciphered bytes only.
  const int n = c.Decript(plain.data(), proof.data(), static_cast<int>(proof.size()),
                          reinterpret_cast<const uint8_t*>(m_strKey.data()), static_cast<int>(m_strKey.size()));
  if (n != static_cast<int>(m_strData.size()) || std::memcmp(plain.data(), m_strData.data(), m_strData.size()) != 0)
    return;
  ++m_nGoodProofs;
  if (m_mode == Mode::kBusy) {
    char busy[32];
    // The wait is written as eight hex digits: 60000 gives BUSYNOW0000EA60BUSYNOW, which is 22
    // characters and fits the buffer with its final zero.
    std::snprintf(busy, sizeof busy, "BUSYNOW%08XBUSYNOW", m_dwBusyWait);
    Reply(busy, from);
  } else {
    Reply("READY", from);
  }
}

}  // namespace vexo_double
