// CStatsDouble: a statistics sink for tests.
#include "doubles/stats/StatsDouble.h"

#include "engine/tracker/TrackerPacket.h"
#include "port/WireCursor.h"

namespace vexo_double {

CStatsDouble::CStatsDouble(const std::string& ip, uint16_t port) : m_strIp(ip), m_wPort(port) {}

bool CStatsDouble::Start() {
  if (!ListenUdp(m_strIp, m_wPort, kTagMain) || !ListenTcp(m_strIp, m_wPort, kTagMain, false)) return false;
  return CDoubleServer::Start();
}

std::vector<CStatsDouble::Report> CStatsDouble::GetReports() {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  return m_vecReports;
}

int CStatsDouble::Count(int transport) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  // A negative transport, the default, counts every report.
  int n = 0;
  for (const auto& r : m_vecReports)
    if (transport < 0 || r.transport == transport) ++n;
  return n;
}

void CStatsDouble::OnDatagram(int, const uint8_t* data, int len, const sockaddr_in& from) {
  OpenedPacket p;
  if (OpenClientPacket(data, len, p)) Handle(p.body, p.header, kUdp, from, 0);
}

bool CStatsDouble::OnFrame(Conn& c, const uint8_t* frame, int len) {
  OpenedPacket p;
  // The first 8 bytes of a frame are its own header; the packet starts after them.
  if (OpenClientPacket(frame + 8, len - 8, p)) Handle(p.body, p.header, kTcp, c.peer, c.id);
  return true;
}

void CStatsDouble::Handle(const std::vector<uint8_t>& body, bool header, Transport t, const sockaddr_in& from,
                          int connId) {
  ZrsStatReport s;
  if (!ZrsParseStatReport(body.data(), static_cast<int>(body.size()), s)) return;
  ZrsHead h;
  ZrsParseHead(body.data(), static_cast<int>(body.size()), h);
  if (h.action != ZRS_ACT_STAT_REPORT) return;
  Report r;
  r.tid = s.tid;
  r.type = s.reportType;
  r.payload.assign(s.payload, s.payload + s.payloadLen);
  r.peerId.assign(s.peerId, s.peerId + 20);
  r.transport = t;
  r.header = header;
  m_vecReports.push_back(r);
  // Silence comes after recording, so a test can still count the reports that went unanswered.
  if (m_bSilent.load()) return;
  std::vector<uint8_t> ack(ZRS_ACK_LEN);
  ZrsBuildAck(s.tid, ack.data(), ZRS_ACK_LEN);
  // Over UDP the acknowledgement always has a packet header; over TCP it has one only if the
  // report did.
  std::vector<uint8_t> pkt = SealReply(ack, t == kUdp ? true : header);
  // Damages one byte in the middle after sealing. XOR with a nonzero value always changes it, so
  // the packet is sure to differ.
  if (m_bGarble.load()) pkt[pkt.size() / 2] ^= 0x5A;
  if (t == kUdp) SendUdp(kTagMain, pkt, from);
  else SendTcp(connId, MakeFrame(pkt, 1));
  // Follows the acknowledgement on the same connection with the report's transaction id. The
  // address goes at byte 20, where the tracker double's keep-alive reply also puts it, and the
  // bytes not written stay zero.
  if (const uint32_t forged = m_dwForgedExternalIp.load(); forged != 0 && t == kTcp) {
    std::vector<uint8_t> ka(38, 0);
    PutBE32(ka.data(), ZRS_PROTOCOL_ID_HIGH);
    PutBE32(ka.data() + 4, ZRS_PROTOCOL_ID_LOW);
    PutBE32(ka.data() + 8, ZRS_ACT_KEEPALIVE);
    PutBE32(ka.data() + 12, s.tid);
    PutBE32(ka.data() + 20, forged);
    SendTcp(connId, MakeFrame(SealReply(ka, header), 1));
  }
}

}  // namespace vexo_double
