// The tracker session's host over the engine's context, threads and film table, and the
// routing of replies to films, channels and the negotiation.
#include "engine/tracker/EngineTrackerHost.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "crypto/HashText.h"
#include "engine/ILiveManager.h"
#include "engine/ITransmitLayerSink.h"
#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/core/GlobalFlow.h"
#include "engine/core/SysMsgRecorder.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/runtime/UdpRecvThread.h"
#include "engine/runtime/WorkThread.h"
#include "engine/tracker/TrackerSession.h"
#include "engine/wire/ZrsUdpPacket.h"

namespace {

// Returns the text by value, so a caller can pass c_str() of the temporary straight into a call:
// it lives until that call has returned. A callee that needs the text for longer must copy it.
std::string HashText(const uint8_t hash20[20]) {
  char text[kHashTextBufLen];
  HashToString(hash20, text);
  return text;
}

}  // namespace


// ---------------------------------------------------------------------------------------------
// CEngineTrackerHost

void CEngineTrackerHost::GetPeerId(uint8_t out20[20]) { m_ctx.GetPeerID(reinterpret_cast<char*>(out20)); }
int CEngineTrackerHost::GetNatType() { return m_ctx.m_nNatType.load(); }
ZrsAddr CEngineTrackerHost::GetExternalAddr() {
  return ZrsAddr{m_ctx.m_dwExternalIP.load(), m_ctx.m_wExternalPort.load()};
}
ZrsAddr CEngineTrackerHost::GetLocalAddr() {
  return ZrsAddr{m_ctx.m_dwLocalIP.load(), m_ctx.m_wLocalPort.load()};
}
// With setPort false the port argument is ignored, and the port already known stays beside the new
// address.
void CEngineTrackerHost::SetExternalAddr(uint32_t ip, uint16_t port, bool setPort) {
  m_ctx.m_dwExternalIP.store(ip);
  if (setPort) m_ctx.m_wExternalPort.store(port);
}
uint16_t CEngineTrackerHost::GetInstallDays() {
  // The clamp works on 64 bits before the narrowing; without it 65536 days would turn into 0 and
  // -1 into 65535.
  return static_cast<uint16_t>(std::clamp<int64_t>(m_ctx.GetInstallDays(), 0, 0xFFFF));
}
uint32_t CEngineTrackerHost::GetOperChap() { return static_cast<uint32_t>(m_ctx.m_nOperChap); }
uint32_t CEngineTrackerHost::GetSubOperChap() { return static_cast<uint32_t>(m_ctx.m_nSubOperChap); }
bool CEngineTrackerHost::IsHeaderCryptOn() { return m_ctx.m_bDynCryptoUse.load(); }
void CEngineTrackerHost::GetPacketHeader(uint8_t out10[10]) {
  std::memcpy(out10, m_ctx.m_szPacketHeader, 10);
}
const CZrIdea& CEngineTrackerHost::GetDefaultCipher() { return m_ctx.m_ideaDefault; }
int CEngineTrackerHost::GetRelayMode() { return m_ctx.m_nRelayMode.load(); }

// Both are required: the flag alone is not enough, because the address lookups below go through
// the work thread and fail without it.
bool CEngineTrackerHost::HasTrackerList() {
  return m_ctx.m_pWorkThread.load() && m_ctx.m_bHaveTrackerList.load();
}

bool CEngineTrackerHost::GetLogonTrackerAddr(const uint8_t peerId20[20], std::string& out) {
  // The pointer is loaded once, so the null test and the call use the same value even if another
  // thread changes the member in between. The same pattern is used for the sink and the routing
  // below.
  CWorkThread* w = m_ctx.m_pWorkThread.load();
  return w && w->GetLogonTrackerAddr(reinterpret_cast<const char*>(peerId20), out, 0);
}

// Works like the logon lookup, but is keyed by the film hash instead of the peer id. The text in
// out is to be used only when the result is true.
bool CEngineTrackerHost::GetAnnounceTrackerAddr(const uint8_t hash20[20], std::string& out) {
  CWorkThread* w = m_ctx.m_pWorkThread.load();
  return w && w->GetAnnounceTrackerAddr(reinterpret_cast<const char*>(hash20), out, 0);
}

// Relayed messages reach this client through its own logon tracker, which the session checks
// itself; the work thread does not publish the rest of its list.
bool CEngineTrackerHost::IsTrackerAddr(uint32_t) { return false; }

std::string CEngineTrackerHost::GetStatServer(uint16_t& port) {
  port = m_ctx.m_addrStat.wPort;
  return m_ctx.m_addrStat.strHost;
}

bool CEngineTrackerHost::CanUseTcp() { return !m_ctx.OnDatagramNet(); }

int CEngineTrackerHost::SendUdp(const uint8_t* data, int len, const sockaddr_in& to) {
  // The reference keeps the thread and its descriptor while the work thread may stop it.
  CUdpRecvThread* t = CUdpRecvThread::Acquire(m_ctx);
  if (!t) return -1;
  const int sent = t->SendUdpPacket(data, len, &to);
  // Acquire gave a reference, so each path after the null test must end in Release. The result is
  // read into sent first, as the thread object must not be used once the reference is gone.
  t->Release();
  return sent;
}

void CEngineTrackerHost::ReturnRecvRecord(stZRS_UDP_PACKET* rec) { ReturnZrsUdpRecord(rec); }

void CEngineTrackerHost::GetFlowFigures(ZrsKeepAliveBody& body) {
  body.avgBpsIn = m_ctx.Flow().m_nAvgBpsIn.load();
  body.avgBpsOut = m_ctx.Flow().m_nAvgBpsOut.load();
  body.avgBpsResIn = m_ctx.Flow().m_nAvgBpsResIn.load();
  body.connCount = static_cast<uint16_t>(m_ctx.Flow().m_nTotalConnCount.load());
  body.resConnCount = static_cast<uint16_t>(m_ctx.Flow().m_nTotalResConnCount.load());
}

bool CEngineTrackerHost::GetKeepAliveDetails(ZrsKeepAliveDetails& d) {
  ITransmitLayerSink* sink = m_ctx.m_pSink.load();
  if (!sink) return false;
  // The sink fills local arrays first, so d is left untouched when there is no sink or it
  // declines. Positions carry the meaning: the sink's first flag becomes flags[0] and its eighth
  // number values[7].
  bool b[5] = {};
  int v[8] = {};
  if (!sink->GetKeepAliveInfo(b[0], b[1], b[2], b[3], b[4], v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]))
    return false;
  std::copy(b, b + 5, d.flags);
  std::copy(v, v + 8, d.values);
  m_ctx.SysMsgs().GetRecentSysMsg(d.popIds, d.textIds);
  return true;
}

// Applies the tracker's settings first and sends the notices last, so that the application and the
// films already find the new values when they are told. Optional fields missing from the reply
// leave the earlier values in place.
void CEngineTrackerHost::OnLogonReply(const ZrsLogonReply& r, bool) {
  m_ctx.m_nRelayMode.store(static_cast<int32_t>(r.relayMode));
  // This is a first value only. When the reply has a feature word and bDebug is off, the header
  // bit below replaces it: headerEncipher 1 with that bit clear ends as false. With bDebug on, the
  // value set here stays.
  m_ctx.m_bDynCryptoUse.store(r.headerEncipher != 0);
  if (r.hasAnnounceInterval) m_ctx.m_nAnnounceInterval.store(static_cast<int32_t>(r.announceInterval));
  if (r.hasTrackerValues) {
    m_ctx.m_nTrackerValue1.store(static_cast<int32_t>(r.trackerValue1));
    m_ctx.m_nTrackerValue2.store(static_cast<int32_t>(r.trackerValue2));
  }
  if (r.hasFeatureWord) {
    const uint16_t f = r.featureWord;
    auto bit = [f](uint16_t mask) { return (f & mask) != 0; };
    // In debug mode the feature word does not touch the running switches, yet it is still saved
    // below.
    if (!m_ctx.m_custom.bDebug) {
      m_ctx.m_bUdxEncryptUse.store(bit(ZRS_FEATURE_UDX_ENCRYPT_USE));
      m_ctx.m_bDynCryptoUse.store(bit(ZRS_FEATURE_HEADER_CRYPT_USE));
      m_ctx.m_bUdxProtocolUse.store(bit(ZRS_FEATURE_UDX_PROTOCOL_USE));
      m_ctx.m_bTcpFirst.store(bit(ZRS_FEATURE_TCP_FIRST));
    }
    // The arguments are plain bools told apart by position alone: three support bits, then four
    // use bits. A swapped pair would still compile.
    m_ctx.SaveFunctionSupportAndUseFlag(bit(ZRS_FEATURE_UDX_ENCRYPT_SUPPORT), bit(ZRS_FEATURE_HEADER_CRYPT_SUPPORT),
                                      bit(ZRS_FEATURE_UDX_PROTOCOL_SUPPORT), bit(ZRS_FEATURE_UDX_ENCRYPT_USE),
                                      bit(ZRS_FEATURE_HEADER_CRYPT_USE), bit(ZRS_FEATURE_UDX_PROTOCOL_USE),
                                      bit(ZRS_FEATURE_TCP_FIRST));
  }
  // Only INI text is taken from the tracker: a text that does not start with '[' would be read
  // as the path of a file to open.
  if (r.hasStrategy && !r.strategy.empty() && r.strategy[0] == '[' && !m_ctx.m_custom.bUseLocalStrategy)
    m_ctx.ReadStrategyInfo(r.strategy.c_str());
  // The sink is optional; the films are notified whether or not one is set.
  if (ITransmitLayerSink* sink = m_ctx.m_pSink.load()) sink->OnP2PSysReady(0);
  m_ctx.Films().OnlineNotify2FileSessions();
}

void CEngineTrackerHost::OnExternalIpChanged(uint32_t ip, uint16_t port) {
  // The result of StartStunCheck becomes the NAT type at once. The new external address is only
  // passed to the check here; storing it is the work of SetExternalAddr.
  m_ctx.m_nNatType.store(m_ctx.Services().pNatTest->StartStunCheck(ip, port, m_ctx.m_dwLocalIP.load()));
}

bool CEngineTrackerHost::HasAppSink() { return m_ctx.m_pSink.load() != nullptr; }
// Only a result of exactly 1 counts as true.
bool CEngineTrackerHost::OnPopSysMsgReceive(uint16_t id) { return m_ctx.SysMsgs().OnPopSysMsgReceive(id) == 1; }

void CEngineTrackerHost::ShowPopSysMsg(const ZrsPopRecord& r) {
  // The texts go out in the order 3, 2, 1, and v12 comes before v10, so the order must be kept as
  // it is. The text pointers belong to r and hold only while r lives, so the sink must copy what
  // it wants to keep.
  if (ITransmitLayerSink* sink = m_ctx.m_pSink.load())
    sink->OnPopSysMsg(r.text3.c_str(), r.text2.c_str(), r.text1.c_str(), r.value, r.v12, r.v10, r.v14, r.v16, r.flag);
}

// False can also mean that no routing is set, in which case rec has not been handed to anyone.
bool CEngineTrackerHost::DeliverFilmReply(const uint8_t hash20[20], stZRS_UDP_PACKET* rec) {
  ITrackerRouting* r = m_ctx.Routing();
  return r && r->DeliverFilmReply(HashText(hash20).c_str(), rec);
}

// Only the result 1000 counts as delivered; any other gives false. The live manager is called
// without a null test, so it must exist before live replies arrive.
bool CEngineTrackerHost::DeliverLiveReply(stZRS_UDP_PACKET* rec) {
  return m_ctx.LiveManager()->OnAnnounceFromUdpTracker(rec) == 1000;
}

// Nothing is returned, so the caller does not learn when a reply is dropped for lack of a routing.
// The peer messages, relay frames and probes below behave the same way.
void CEngineTrackerHost::DeliverFilmTcpReply(const uint8_t hash20[20], const uint8_t* data, int len) {
  if (ITrackerRouting* r = m_ctx.Routing()) r->DeliverFilmTcpReply(HashText(hash20).c_str(), data, len);
}

void CEngineTrackerHost::DeliverLiveTcpReply(const uint8_t hash20[20], const uint8_t* data, int len) {
  m_ctx.LiveManager()->OnAnnounceFromTcpTracker(HashText(hash20).c_str(), reinterpret_cast<const char*>(data), len);
}

void CEngineTrackerHost::OnPeerMessage(const uint8_t* body, int len, const sockaddr_in& from) {
  if (ITrackerRouting* r = m_ctx.Routing()) r->OnTrackerRecv(body, len, from);
}

void CEngineTrackerHost::OnTcpRelayFrame(const uint8_t* frame, int len) {
  if (ITrackerRouting* r = m_ctx.Routing()) r->AddTcpPackets(frame, len);
}

void CEngineTrackerHost::SendProbe(uint32_t ip, uint16_t port) {
  if (ITrackerRouting* r = m_ctx.Routing()) r->SendProbePacket(ip, port);
}

void CEngineTrackerHost::WakeSessionThread() { WakeWorkThread(m_ctx); }

ITrackerSession* CreateEngineTrackerSession(CEngineContext& ctx) {
  // The host must already be in the context's parts, or no session is made. The session comes from
  // new and is handed over as a bare pointer, so disposing of it falls to the caller.
  ITrackerHost* host = ctx.Parts().pTrackerHost;
  if (!host) return nullptr;
  auto* s = new CTrackerSession(host);
  // The port is read once, at creation; a later change in the context does not reach this session
  // from here.
  s->SetFallbackPort(ctx.m_wTrackerFallbackPort.load());
  return s;
}
