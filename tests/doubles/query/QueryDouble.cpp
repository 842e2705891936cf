// CQueryDouble: a query and registration server for tests.
#include "doubles/query/QueryDouble.h"

#include <arpa/inet.h>

#include <cstring>

#include "engine/query/QueryPacket.h"
#include "port/WireCursor.h"

namespace vexo_double {

namespace {

void PutText(std::vector<uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  PutBE32(b, v);
  out.insert(out.end(), b, b + 4);
}

std::string Join(const std::vector<std::string>& l) {
  std::string s;
  for (const auto& a : l) {
    if (!s.empty()) s += '|';
    s += a;
  }
  return s;
}

}  // namespace

// The first user id is copied here, so changing firstUid through Configure later does not affect
// the ids handed out.
CQueryDouble::CQueryDouble(const QueryDoubleConfig& cfg) : m_cfg(cfg), m_nNextUid(cfg.firstUid) {}

// Each port is opened for both UDP and TCP. The base of 0x10000 keeps UDP tags apart from kTagMain
// and kTagFallback: port 1863 gets tag 0x10747. A port that cannot be opened makes the whole start
// fail.
bool CQueryDouble::Start() {
  for (uint16_t port : m_cfg.ports) {
    // UDP endpoints are tagged by their port, so each answer leaves from the port asked.
    if (!ListenUdp(m_cfg.ip, port, kUdpTagBase + port) || !ListenTcp(m_cfg.ip, port, kTagMain, false)) return false;
  }
  if (m_cfg.fallbackPort && !ListenTcp(m_cfg.ip, m_cfg.fallbackPort, kTagFallback, true)) return false;
  return CDoubleServer::Start();
}

// Entries are kept by command and hash text, and a second call for the same pair replaces the
// first. Answer reads at most 32 characters of hash, so a longer text here would not be found.
void CQueryDouble::SetFile(uint32_t command, const std::string& hashText, const QueryFileEntry& e) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  m_mapFiles[command][hashText] = e;
}

void CQueryDouble::SetPopUrl(const std::string& url, int a, int b, int c) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  m_strPopUrl = url;
  m_nPop[0] = a;
  m_nPop[1] = b;
  m_nPop[2] = c;
}

// Hands out a copy made under the lock, so a test can walk it while the server goes on recording.
std::vector<CQueryDouble::Received> CQueryDouble::GetReceived() {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  return m_vecReceived;
}

int CQueryDouble::Count(uint32_t command, int transport) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  int n = 0;
  for (const auto& r : m_vecReceived)
    if (r.command == command && (transport < 0 || r.transport == transport)) ++n;
  return n;
}

void CQueryDouble::OnDatagram(int tag, const uint8_t* data, int len, const sockaddr_in& from) {
  OpenedPacket p;
  if (!OpenClientPacket(data, len, p)) return;
  Handle(p.body, p.header, kUdp, from, tag, 0, "");
}

bool CQueryDouble::OnFrame(Conn& c, const uint8_t* frame, int len) {
  OpenedPacket p;
  // The first 8 bytes belong to the frame and are skipped before the packet is opened. The
  // connection's tag decides whether the request is recorded as kTcp or kTcp80.
  if (OpenClientPacket(frame + 8, len - 8, p))
    Handle(p.body, p.header, c.tag == kTagFallback ? kTcp80 : kTcp, c.peer, c.tag, c.id, c.preamble);
  return true;
}

// Builds the body behind an empty head and seals it last. An empty result means that nothing is
// sent, which differs from an answer made of the head alone.
std::vector<uint8_t> CQueryDouble::Answer(const std::vector<uint8_t>& req, const sockaddr_in& from) {
  const int len = static_cast<int>(req.size());
  VXQHead h;
  if (!VXQParseHead(req.data(), len, h) || h.crc != VXQCrc(req.data(), len)) return {};
  const uint32_t code = VXQAnswerCodeFor(h.code);
  std::vector<uint8_t> a(VXQ_HEAD_LEN, 0);
  const uint32_t ip = ntohl(from.sin_addr.s_addr);
  const uint16_t port = ntohs(from.sin_port);
  switch (h.code) {
    case VXQ_CMD_REGISTER: {
      if (len < VXQ_REGISTER_LEN) return {};
      // Each registration takes a new id, also when the same client asks again: 1000, then 1001
      // with the default configuration.
      PutU32(a, m_nNextUid++);
      PutU32(a, ip);
      a.push_back(static_cast<uint8_t>(port >> 8));
      a.push_back(static_cast<uint8_t>(port));
      break;
    }
    case VXQ_CMD_TRACKER_LIST: {
      if (len < VXQ_TRACKER_LIST_LEN) return {};
      PutU32(a, ip);
      a.push_back(static_cast<uint8_t>(port >> 8));
      a.push_back(static_cast<uint8_t>(port));
      // The head (20 bytes), address and port fill 26 bytes, so this adds 36 zeros: 12 for the
      // three values, 20 for the hash and 4 for the last value.
      a.resize(62, 0);                             // three values, a hash and one more value
      for (int i = 0; i < 4; ++i) a.push_back(0);  // four empty texts
      a.resize(a.size() + 8, 0);
      PutU32(a, 1);
      PutU32(a, m_cfg.number);
      a.resize(a.size() + 20, 0);
      const bool binary = m_cfg.binaryLists || m_cfg.lists[0].size() < 2;
      for (const auto& l : m_cfg.lists) {
        if (binary) {
          PutU32(a, static_cast<uint32_t>(l.size()));
          for (const auto& s : l) PutU32(a, ParseIp(s));
        } else {
          PutText(a, Join(l));
        }
      }
      break;
    }
    case VXQ_CMD_FILE_NAME:
    case VXQ_CMD_NEXT_FILE:
    case VXQ_CMD_BACK_FILE: {
      if (len < VXQ_FILE_NAME_LEN) return {};
      // The text may fill all 32 bytes without a final zero, so the search for its end is bounded.
      const std::string hash(reinterpret_cast<const char*>(req.data() + 28),
                             strnlen(reinterpret_cast<const char*>(req.data() + 28), 32));
      auto& files = m_mapFiles[h.code];
      auto it = files.find(hash);
      // Leaves the switch and not the function: an unknown hash still gets a sealed answer, so the
      // client need not wait for a timeout.
      if (it == files.end()) break;  // 20 bytes: no link
      PutText(a, it->second.link);
      // These numbers travel as decimal texts, each with its own final zero, unlike the binary
      // values in the other answers.
      for (uint32_t n : it->second.numbers) PutText(a, std::to_string(n));
      PutText(a, it->second.name);
      break;
    }
    case VXQ_CMD_POP_URL:
      if (len < VXQ_POP_URL_LEN) return {};
      for (int v : m_nPop) PutU32(a, static_cast<uint32_t>(v));
      PutText(a, m_strPopUrl);
      break;
    default: return {};
  }
  // Sealing must follow the last append because the CRC covers the body. The request's nonce goes
  // back so the client can match the answer.
  VXQSeal(a.data(), static_cast<int>(a.size()), code, h.nonce);
  if (m_bGarble.load()) a[8] ^= 0xFF;  // the CRC no longer matches
  return a;
}

// Common path for UDP and both TCP forms. A request is recorded as soon as its head parses, before
// the silent switch and the CRC check, so tests can count questions that got no answer.
void CQueryDouble::Handle(const std::vector<uint8_t>& req, bool header, Transport t, const sockaddr_in& from, int tag,
                          int connId, const std::string& preamble) {
  VXQHead h;
  if (!VXQParseHead(req.data(), static_cast<int>(req.size()), h)) return;
  Received r;
  r.command = h.code;
  r.nonce = h.nonce;
  r.transport = t;
  r.header = header;
  r.preamble = preamble;
  r.request = req;
  m_vecReceived.push_back(r);
  if (m_bSilent.load()) return;
  const std::vector<uint8_t> answer = Answer(req, from);
  if (answer.empty()) return;
  // The answer takes the same header form as the request.
  const std::vector<uint8_t> pkt = SealReply(answer, header);
  // UDP goes out through the socket the tag names, TCP through the connection's id and inside a
  // frame.
  if (t == kUdp) SendUdp(tag, pkt, from);
  else SendTcp(connId, MakeFrame(pkt, 0));
}

}  // namespace vexo_double
