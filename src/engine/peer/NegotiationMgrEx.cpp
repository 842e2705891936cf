// CNegotiationMgrEx: the relayed negotiation messages in and out.
#include "engine/peer/NegotiationMgrEx.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "crypto/HashText.h"
#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/core/PeerId.h"
#include "engine/peer/Person.h"
#include "engine/runtime/WorkThread.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

namespace {

// The engine's port: the running tracker session, used inside a CTrackerSessionUse.
class CTrackerNegotiationPort final : public INegotiationPort {
 public:
  // The context is kept by reference, so it must outlive the port.
  explicit CTrackerNegotiationPort(CEngineContext& ctx) : m_ctx(ctx) {}

  bool SendMsg2Peer(int kind, const uint8_t* target20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
                    const uint8_t* body, int len) override {
    // The session pointer comes from the use object and serves only while that object is in scope;
    // it must not be kept past the return.
    CTrackerSessionUse use(m_ctx);
    ITrackerSession* s = use.Get();
    // With no session s is null and the result is false, which Send reports as 0.
    return s && s->SendMsg2Peer(kind, reinterpret_cast<const char*>(target20), uid, natType, ip, port,
                                reinterpret_cast<const char*>(body), len);
  }
  bool IsRelayEnabled() override { return m_ctx.m_nRelayMode.load() > 0; }
  bool HasTrackerSession() override {
    CTrackerSessionUse use(m_ctx);
    return use.Get() != nullptr;
  }

 private:
  CEngineContext& m_ctx;
};

// Copies at most cap - 1 bytes and always ends the text with a zero byte: with cap 9, a text of 12
// characters leaves its first 8 and the zero. cap must be at least 1, as cap - 1 would wrap around
// at 0.
void CopyText(char* dst, size_t cap, const std::string& src) {
  const size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// The sender's user id from its peer id (0 when it is not one of our family's).
uint32_t SenderUid(const CEngineContext& ctx, const ZrsPeerMsg& m) {
  // The result of the check is not looked at: uid starts at 0 and keeps that value unless
  // CheckPeerId sets it.
  uint32_t uid = 0, version = 0;
  bool bits[8] = {};
  CPerson::CheckPeerId(ctx, m.sender, uid, version, bits);
  return uid;
}

}  // namespace

CNegotiationMgrEx::CNegotiationMgrEx(CEngineContext& ctx)
    : m_ctx(ctx), m_pTrackerPort(std::make_unique<CTrackerNegotiationPort>(ctx)) {}

CNegotiationMgrEx::~CNegotiationMgrEx() = default;

// A test port, when set, wins over the tracker port. It is a plain pointer that this class does
// not own, so the test must keep it alive or set it back to null.
INegotiationPort* CNegotiationMgrEx::Port() { return m_pTestPort ? m_pTestPort : m_pTrackerPort.get(); }

void CNegotiationMgrEx::ResetForTest() {
  m_mapDup.clear();
  m_u64NextPurge = 0;
  // The queue and its flag change under one lock, so a set flag goes with a queue that is not
  // empty.
  CAutoPortLock_PTR g(&m_csTcp);
  m_vecTcp.clear();
  m_bTcpWaiting.store(false);
}

// ---------------------------------------------------------------- sending

void CNegotiationMgrEx::GetMyAddrInfo(NEG_ADDR_INFO& out) const {
  out.nNatType = m_ctx.m_nNatType.load();
  out.dwExternalIP = m_ctx.m_dwExternalIP.load();
  out.wExternalPort = m_ctx.m_wExternalPort.load();
  out.dwLocalIP = m_ctx.m_dwLocalIP.load();
  out.wLocalPort = m_ctx.m_wLocalPort.load();
}

int CNegotiationMgrEx::Send(int kind, const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
                            const uint8_t* body, int len) {
  INegotiationPort* p = Port();
  // The session is asked for before the relay mode, so without a session the answer is 0 even when
  // relaying is off.
  if (!p->HasTrackerSession()) return 0;
  if (!p->IsRelayEnabled()) return 1;
  // The session can end after the check above, since the tracker port takes it anew for each call;
  // SendMsg2Peer then finds none and the result is 0.
  return p->SendMsg2Peer(kind, peerId20, uid, natType, ip, port, body, len) ? 1 : 0;
}

int CNegotiationMgrEx::SendText(int kind, const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip,
                                uint16_t port, const std::string& text) {
  // The final zero byte goes with the text.
  return Send(kind, peerId20, uid, natType, ip, port, reinterpret_cast<const uint8_t*>(text.c_str()),
              static_cast<int>(text.size() + 1));
}

// Fields 0 to 6 are written from our own addresses, payload must supply fields 7 to 14, and the
// vendor code and transport follow as 15 and 16. A payload with another number of commas would
// shift those two for the reader.
int CNegotiationMgrEx::DownloadFileReq(const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
                                       const char* payload, const char* transport) {
  if (!peerId20) return 0;
  NEG_ADDR_INFO me;
  GetMyAddrInfo(me);
  return SendText(NEG_MSG_DOWNLOAD_REQ, peerId20, uid, natType, ip, port,
                  NegWriteDownloadFileReq(me, payload, m_ctx.GetPeerIDVendorCode().c_str(), transport));
}

// payload is one field here (7), followed by the vendor code (8) and, when given, extra (9), the
// last field NegReadDownloadFileRsp keeps.
int CNegotiationMgrEx::DownloadFileRsp(const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
                                       const char* payload, const char* extra, uint32_t code) {
  if (!peerId20) return 0;
  NEG_ADDR_INFO me;
  GetMyAddrInfo(me);
  return SendText(NEG_MSG_DOWNLOAD_RSP, peerId20, uid, natType, ip, port,
                  NegWriteDownloadFileRsp(code, me, payload, m_ctx.GetPeerIDVendorCode().c_str(), extra));
}

int CNegotiationMgrEx::DownloadFileRsp2(const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
                                        const uint8_t infoHash[20], uint32_t code, const uint8_t* list, int listLen) {
  if (!peerId20) return 0;
  NEG_ADDR_INFO me;
  GetMyAddrInfo(me);
  const std::vector<uint8_t> b = NegWriteDownloadFileRsp2(code, me, infoHash, list, listLen);
  // The body is binary and can hold zero bytes, so it goes with its exact length and without the
  // zero byte SendText adds.
  return Send(NEG_MSG_DOWNLOAD_RSP2, peerId20, uid, natType, ip, port, b.data(), static_cast<int>(b.size()));
}

// The text starts with the hash, then come our addresses (fields 1 to 5), value (6), the vendor
// code (7) and the transport (8).
int CNegotiationMgrEx::RetryConnect(const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
                                    uint32_t value, const char* hashText, const char* transport) {
  if (!peerId20) return 0;
  NEG_ADDR_INFO me;
  GetMyAddrInfo(me);
  return SendText(NEG_MSG_RETRY_CONNECT, peerId20, uid, natType, ip, port,
                  NegWriteRetryConnect(hashText, me, value, m_ctx.GetPeerIDVendorCode().c_str(), transport));
}

// The answer goes to the peer id and external address kept from the request, and the request's
// hash text comes back as the payload. The send result is dropped, so a caller does not learn of a
// failed send.
void CNegotiationMgrEx::SendDownloadFileRsp(const DOWNLOAD_REQ_INFO& to, uint32_t code) {
  DownloadFileRsp(to.peerId, to.nUID, static_cast<int>(to.nNatType), to.dwExternalIP, to.wExternalPort, to.szHashText,
                  nullptr, code);
}

void CNegotiationMgrEx::SendDownloadFileRsp2(const DOWNLOAD_REQ_INFO& to, uint32_t code,
                                             const std::vector<ZRS_PEER_ADDR_INFO>& recs) {
  // count <= 20 records of 36 bytes: the list stays small.
  std::vector<uint8_t> list(4 + ZRS_PEER_ADDR_INFO_LEN * recs.size());
  // The list is a big-endian count followed by the records back to back: two records give 4 + 2 *
  // 36 = 76 bytes, an empty recs just the 4 bytes of a zero count.
  PutBE32(list.data(), static_cast<uint32_t>(recs.size()));
  for (size_t i = 0; i < recs.size(); ++i) ZrsPutPeerAddrInfo(recs[i], list.data() + 4 + ZRS_PEER_ADDR_INFO_LEN * i);
  DownloadFileRsp2(to.peerId, to.nUID, static_cast<int>(to.nNatType), to.dwExternalIP, to.wExternalPort, to.infoHash,
                   code, list.data(), static_cast<int>(list.size()));
}

// ---------------------------------------------------------------- hints

bool CNegotiationMgrEx::IsAddressViewValid(int senderNat, uint32_t seenIp, uint16_t seenPort, const NEG_ADDR_INFO& me) {
  // The sender's NAT type decides how much of its view must match. Type 9 never passes, 3 and 8
  // need our IP and port, 7 needs the IP alone, and other types pass unchecked. If the sender saw
  // our IP with port 6000 while we hold 6001, type 3 gives false and type 7 true.
  if (senderNat == 9) return false;
  if (senderNat == 3 || senderNat == 8) return seenIp == me.dwExternalIP && seenPort == me.wExternalPort;
  if (senderNat == 7) return seenIp == me.dwExternalIP;
  return true;
}

// Works by exclusion. Type 9 on one side rules out 8 and 9 on the other; type 4 or 5 on one side
// needs 2 or less on the other, so 4 with 2 passes and 4 with 3 does not. A payload from
// NegWriteRequestPayload ends in ",0,0", so its field 14 is 0 and the answer is false.
bool CNegotiationMgrEx::IsUdxPossible(int ourNat, int senderNat, uint32_t field14) {
  if (field14 == 0) return false;
  if (ourNat == 9 && senderNat > 7) return false;
  if (senderNat == 9 && ourNat > 7) return false;
  if ((ourNat == 5 || ourNat == 4) && senderNat > 2) return false;
  if ((senderNat == 5 || senderNat == 4) && ourNat >= 3) return false;
  return true;
}

// ---------------------------------------------------------------- receiving

bool CNegotiationMgrEx::IsDuplicate(uint32_t srcIp, uint32_t tid) {
  const uint64_t now = GetTickCount64();
  // The purge time starts at 0, so the first call purges. A full map forces a purge ahead of time.
  if (now >= m_u64NextPurge || m_mapDup.size() >= kMaxDupEntries) {
    for (auto it = m_mapDup.begin(); it != m_mapDup.end();) {
      // Age is looked at only here, not in the lookup below. An entry just inside the keep time
      // stays until the next purge, so a repeat can be dropped well after kDupKeepMs.
      if (now - it->second > kDupKeepMs) it = m_mapDup.erase(it);
      else ++it;
    }
    m_u64NextPurge = now + kDupPurgeEveryMs;
    // A flood of distinct ids within the keep time: the oldest memory goes, never the process.
    if (m_mapDup.size() >= kMaxDupEntries) m_mapDup.clear();
  }
  // The source IP fills the high half, so equal transaction ids from two addresses stay apart:
  // 0x0A000001 with id 5 gives 0x0A00000100000005.
  const uint64_t key = static_cast<uint64_t>(srcIp) << 32 | tid;
  if (m_mapDup.count(key)) return true;
  // Stored for a new key only; a repeat returns above and does not renew the time.
  m_mapDup[key] = now;
  return false;
}

// Returns 1 for handled, malformed, repeated and unknown messages alike, so the result does not
// tell whether a message was used.
int CNegotiationMgrEx::OnTrackerRecv(const uint8_t* pkt, int len, const sockaddr_in& from, bool overTcp) {
  ZrsPeerMsg m;
  if (!ZrsParsePeerMsg(pkt, len, m)) return 1;
  // Queued TCP copies skip the filter: they arrive with an all-zero address, which would make the
  // key depend on the id alone, and they run on the work thread while the map belongs to the
  // datagram thread.
  if (!overTcp && m.action != 255 && IsDuplicate(ntohl(from.sin_addr.s_addr), m.tid)) return 1;
  switch (m.kind) {
    case NEG_MSG_DOWNLOAD_REQ: OnProDownloadFileReq(m); break;
    case NEG_MSG_DOWNLOAD_RSP: OnProDownloadFileRsp(m); break;
    case NEG_MSG_RETRY_CONNECT: OnProDownloadRetryConnect(m); break;
    case NEG_MSG_DOWNLOAD_RSP2: OnProDownloadFileRsp2(m); break;
    default:
      // Kind 3 asks for a relayed transport, which this engine does not offer; other kinds
      // are unknown. Both are dropped.
      break;
  }
  return 1;
}

void CNegotiationMgrEx::OnProDownloadFileReq(const ZrsPeerMsg& m) {
  NEG_DOWNLOAD_REQ r;
  if (!NegReadDownloadFileReq(m.payload, m.payloadLen, r)) return;
  NEG_ADDR_INFO me;
  GetMyAddrInfo(me);
  DOWNLOAD_REQ_INFO req;
  // The user id comes from the peer id in the message head, the NAT type and addresses below from
  // the text body.
  req.nUID = SenderUid(m_ctx, m);
  req.nNatType = static_cast<uint32_t>(r.sender.nNatType);
  req.dwExternalIP = r.sender.dwExternalIP;
  req.wExternalPort = r.sender.wExternalPort;
  req.dwLocalIP = r.sender.dwLocalIP;
  req.wLocalPort = r.sender.wLocalPort;
  CopyText(req.szHashText, sizeof req.szHashText, r.strHash);
  // A hash text that does not convert ends the request here, with no answer to the sender.
  if (HashFromString(req.szHashText, req.infoHash) == 0) return;
  // These 20 bytes become the target when SendDownloadFileRsp or SendDownloadFileRsp2 answers this
  // request.
  std::memcpy(req.peerId, m.sender, 20);
  req.bUdpPossible = IsUdxPossible(me.nNatType, r.sender.nNatType, r.nField14);
  req.wValue1 = static_cast<uint16_t>(r.nField13);
  req.wValue2 = static_cast<uint16_t>(r.nField14);
  // A sender that gives no vendor field is treated as having our own vendor code.
  CopyText(req.szClientCode, sizeof req.szClientCode, r.bHasVendor ? r.strVendor : m_ctx.GetPeerIDVendorCode());
  if (r.bHasTransport) CopyText(req.szTransport, sizeof req.szTransport, r.strTransport);
  // Here receiver is this client as the sender sees it, so it is compared with our own current
  // addresses.
  req.bLastFlag = IsAddressViewValid(r.sender.nNatType, r.receiver.dwExternalIP, r.receiver.wExternalPort, me);
  m_ctx.Admission().OnDownloadFileReq(req);
}

void CNegotiationMgrEx::OnProDownloadFileRsp(const ZrsPeerMsg& m) {
  NEG_DOWNLOAD_RSP r;
  if (!NegReadDownloadFileRsp(m.payload, m.payloadLen, r)) return;
  const uint32_t uid = SenderUid(m_ctx, m);
  // The text pointers belong to r and end with this call. A missing peer list is passed as null,
  // not as an empty text.
  m_ctx.Admission().OnDownloadFileRsp(r.strPayload.c_str(), uid, r.nCode,
                                   r.strPeerList.empty() ? nullptr : r.strPeerList.c_str());
}

void CNegotiationMgrEx::OnProDownloadRetryConnect(const ZrsPeerMsg& m) {
  NEG_RETRY_CONNECT r;
  if (!NegReadRetryConnect(m.payload, m.payloadLen, r)) return;
  RETRY_CONN_NOTIFY_INFO info;
  info.nUID = SenderUid(m_ctx, m);
  info.nNatType = static_cast<uint32_t>(r.sender.nNatType);
  info.dwExternalIP = r.sender.dwExternalIP;
  info.wExternalPort = r.sender.wExternalPort;
  info.dwLocalIP = r.sender.dwLocalIP;
  info.wLocalPort = r.sender.wLocalPort;
  info.nValue = r.nValue;
  std::string transport = r.strTransport;
  // Without a transport field the link type is worked out here: "tcp" when either side has NAT
  // type 1 or 2 or both share an external IP, else "udp". Types 3 and 2 give "tcp"; 3 and 7 behind
  // different IPs give "udp".
  if (!r.bHasTransport) {
    const int ours = m_ctx.m_nNatType.load();
    transport = CPeerAdmission::IsCanMakeTCPConnPeerNAT(ours, r.sender.nNatType) ||
                        m_ctx.Admission().IsBehindSameFirewall(r.sender.dwExternalIP)
                    ? "tcp"
                    : "udp";
  }
  CopyText(info.szTransport, sizeof info.szTransport, transport);
  m_ctx.Admission().OnRetryConnect(r.strHash.c_str(), info);
}

void CNegotiationMgrEx::OnProDownloadFileRsp2(const ZrsPeerMsg& m) {
  NEG_DOWNLOAD_RSP2 r;
  if (!NegReadDownloadFileRsp2(m.payload, m.payloadLen, r)) return;
  const uint32_t uid = SenderUid(m_ctx, m);
  char hashText[kHashTextBufLen];
  HashToString(r.infoHash, hashText);
  // r.pList points into the message bytes and is good only as long as they are.
  m_ctx.Admission().OnDownloadFileRsp2(hashText, uid, r.nCode, r.pList, r.nListLen);
}

// ---------------------------------------------------------------- the TCP queue

void CNegotiationMgrEx::AddTcpPackets(const uint8_t* frame, int len) {
  if (!frame || len < 4) return;
  const uint32_t total = GetBE32(frame);
  // The frame must hold its own length and at least the message head past its 8-byte head.
  if (total > static_cast<uint32_t>(len) || total < static_cast<uint32_t>(8 + ZRS_PEER_MSG_LEN)) return;
  // Only the length the frame states is copied; bytes after it are ignored.
  std::vector<uint8_t> copy(frame, frame + total);
  // The extra zero ends a text body even when the sender left its own out. CheckTcpPackets takes
  // it off the length again.
  copy.push_back(0);
  CAutoPortLock_PTR g(&m_csTcp);
  if (m_vecTcp.size() >= kMaxQueuedTcpPackets) {
    std::fprintf(stderr, "negotiation: %zu relayed TCP messages waiting, one dropped\n", m_vecTcp.size());
    return;
  }
  m_vecTcp.push_back(std::move(copy));
  // Set while the lock is held, so CheckTcpPackets cannot clear the flag between the push and this
  // store.
  m_bTcpWaiting.store(true);
  WakeWorkThread(m_ctx);
}

void CNegotiationMgrEx::CheckTcpPackets() {
  // Read without the lock to keep an idle pass cheap. A frame queued just after this test leaves
  // the flag set for the next pass.
  if (!m_bTcpWaiting.load()) return;
  std::vector<std::vector<uint8_t>> list;
  {
    CAutoPortLock_PTR g(&m_csTcp);
    // Taking the whole queue at once lets the handlers run without the lock, so the TCP thread can
    // go on adding frames.
    list.swap(m_vecTcp);
    m_bTcpWaiting.store(false);
  }
  const sockaddr_in none{};
  for (const std::vector<uint8_t>& p : list) {
    // The copy is total + 1 bytes (the zero byte added); total >= 8 + the message head.
    const int total = static_cast<int>(p.size() - 1);
    // The 8-byte frame head is skipped: a frame of 100 bytes is held as 101 and passed on as 92
    // from offset 8.
    OnTrackerRecv(p.data() + 8, total - 8, none, true);
  }
}
