// The engine's live services: each operation answered from the engine's context, transport,
// negotiation relay, tracker session, peer admission and flow figures.
#include "engine/EngineLiveServices.h"

#include <cstring>
#include <memory>

#include "engine/ILiveEngineServices.h"
#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/core/GlobalFlow.h"
#include "engine/core/PeerId.h"
#include "engine/peer/NegotiationMgrEx.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/Person.h"
#include "engine/peer/ZrUdxMgrSink.h"
#include "engine/runtime/UdpRecvThread.h"
#include "engine/runtime/WorkThread.h"

namespace {

// The request's hash text, ended within its field (a channel may hand over any bytes).
struct HASH_TEXT {
  // Copies everything but the field's last byte and puts the terminator there, so the handshake
  // code can read text as a C string even when the request carries none. A text that fills the
  // whole field loses its final character.
  explicit HASH_TEXT(const LIVE_DOWNLOAD_REQ& r) {
    std::memcpy(text, r.szHashText, sizeof(text) - 1);
    text[sizeof(text) - 1] = 0;
  }
  char text[sizeof(LIVE_DOWNLOAD_REQ::szHashText)];
};

// Keeps no state of its own: each call reads the context afresh, so a setting or address changed
// while the engine runs shows in the next answer.
class CEngineLiveServices final : public ILiveEngineServices {
 public:
  explicit CEngineLiveServices(CEngineContext& ctx) : m_ctx(ctx) {}

  uint32_t GetUID() override { return m_ctx.m_dwUID.load(); }
  void GetPeerID(uint8_t out20[20]) override { m_ctx.GetPeerID(reinterpret_cast<char*>(out20)); }
  int GetNatType() override { return m_ctx.m_nNatType.load(); }
  uint32_t GetExternalIP() override { return m_ctx.m_dwExternalIP.load(); }
  uint32_t GetLocalIP() override { return m_ctx.m_dwLocalIP.load(); }
  uint16_t GetExternalPort() override { return m_ctx.m_wExternalPort.load(); }
  uint16_t GetLocalPort() override { return m_ctx.m_wLocalPort.load(); }
  // Server mode is not a stored switch: a nonzero bind address is what turns it on.
  bool IsServerMode() override { return m_ctx.m_dwBindIP.load() != 0; }

  bool IsUdxEncryptOn() override { return m_ctx.UseUdxEncryption(); }
  bool IsUdxUseOn() override { return m_ctx.UseUdxLinks(); }
  bool IsTcpFirstOn() override { return m_ctx.m_bTcpFirst.load(); }
  // On a datagram network the engine has no TCP at all, so a live channel must reach its peers
  // over UDP there.
  bool CanUseTcp() override { return !m_ctx.OnDatagramNet(); }
  bool IsSlowPeerCheckOn() override { return m_ctx.m_custom.bSlowPeerCheck; }
  bool IsConnectResServersAtOnceOn() override { return m_ctx.m_custom.bConnectResServersAtOnce; }
  int GetUdxSendWindow() override { return m_ctx.GetStrategy().nDefSndWnd; }
  int GetUdxControlMethod() override { return m_ctx.GetStrategy().nDefCongMethod; }
  int GetAnnounceIntervalSeconds() override { return m_ctx.m_nAnnounceInterval.load(); }
  bool IsHaveTrackerList() override {
    // Without a work thread there is nothing to wait for: it counts as holding the list.
    return !m_ctx.m_pWorkThread.load() || m_ctx.m_bHaveTrackerList.load();
  }

  // Returns null when the transport has no manager, so the caller has to check before using the
  // connection.
  IZrUdxConnect* CreateUdxConnect(IZrUdxConnectSink* pSink, bool bEncrypted) override {
    IZrUdxMgr* mgr = m_ctx.UdxSink().GetMgr();
    return mgr ? mgr->CreateConnect(pSink, bEncrypted) : nullptr;
  }
  void AddUdxPacketPool(std::vector<IUdxPacket*>& packets) override {
    if (m_ctx.UdxSink().GetMgr()) {
      m_ctx.UdxSink().AddUdxPacketPool(packets);
      return;
    }
    // The transport is gone and took its packets with it; nothing is left to give back.
    packets.clear();
  }
  void AddDelayDestroyUdxConn(IZrUdxConnect* pConn) override { m_ctx.UdxSink().AddDelayDestroyUdxConn(pConn); }
  // The buffer goes back through a static call of the receive thread class, so this needs nothing
  // from the context. Null is ignored.
  void AddZrsUdpMemBuf(stZRS_UDP_PACKET* pPacket) override {
    if (pPacket) CUdpRecvThread::AddZrsUdpMemBuf(pPacket);
  }

  int DownloadFileReq(const uint8_t peerId20[20], uint32_t nUID, int nNatType, uint32_t dwIP, uint16_t wPort,
                      const char* pText, const char* pTransport) override {
    // Tested before the relay is used, so an offline request ends here with 1 and reaches no peer.
    if (!HasTrackerSession()) return 1;  // not online
    // Null texts become empty strings, so the relay is never handed a null pointer for them.
    return m_ctx.Negotiation().DownloadFileReq(peerId20, nUID, nNatType, dwIP, wPort, pText ? pText : "",
                                             pTransport ? pTransport : "");
  }
  // The answer goes back to the peer the request describes: its id, user id, NAT type and external
  // address all come from the request. The hash text passes through HASH_TEXT first because the
  // field may lack a terminator.
  int DownloadFileRsp(const LIVE_DOWNLOAD_REQ& to, uint32_t nResult) override {
    const HASH_TEXT hash(to);
    return m_ctx.Negotiation().DownloadFileRsp(to.peerId, to.nUID, static_cast<int>(to.nNatType), to.dwExternalIP,
                                             to.wExternalPort, hash.text, nullptr, nResult);
  }
  int DownloadFileRsp2(const LIVE_DOWNLOAD_REQ& to, uint32_t nResult, const uint8_t* pList, int nListLen) override {
    // A null list is accepted only with length 0, which sends an empty list; null with length 5,
    // or a negative length, returns 0 and sends nothing.
    if (nListLen < 0 || (nListLen > 0 && !pList)) return 0;
    return m_ctx.Negotiation().DownloadFileRsp2(to.peerId, to.nUID, static_cast<int>(to.nNatType), to.dwExternalIP,
                                              to.wExternalPort, to.infoHash, nResult, pList, nListLen);
  }
  // Does not look for a tracker session first, unlike DownloadFileReq; the result is whatever the
  // negotiation relay returns.
  int RetryConnect(const uint8_t peerId20[20], uint32_t nUID, int nNatType, uint32_t dwIP, uint16_t wPort,
                   const char* pHashText, const char* pTransport) override {
    return m_ctx.Negotiation().RetryConnect(peerId20, nUID, nNatType, dwIP, wPort, 0, pHashText ? pHashText : "",
                                          pTransport ? pTransport : "");
  }
  int SendAnnounce2Tracker(const uint8_t hash20[20], uint64_t llDownloaded, uint64_t llUploaded, uint64_t llLeft,
                           int nEvent, int nWanted, const bool flags[6]) override {
    // Missing arguments give 1, the same result as having no tracker session, so a caller cannot
    // tell the two apart.
    if (!hash20 || !flags) return 1;
    // Stays in scope until the announce has returned, because t was obtained through it.
    CTrackerSessionUse use(m_ctx);
    ITrackerSession* t = use.Get();
    if (!t) return 1;
    return t->SendAnnounce2Tracker(reinterpret_cast<const char*>(hash20), llDownloaded, llUploaded, llLeft, nEvent,
                                   nWanted, flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], 0, 0, nullptr);
  }

  bool CheckPeerId(const uint8_t peerId20[20], uint32_t& nUID, uint32_t& nVersion, bool bits[8]) override {
    if (!peerId20 || !bits) return false;
    // Decoded into locals first, so a rejected id leaves the caller's nUID, nVersion and bits
    // untouched.
    uint32_t uid = 0, version = 0;
    bool b[8] = {};
    if (!CPerson::CheckPeerId(m_ctx, peerId20, uid, version, b)) return false;
    nUID = uid;
    nVersion = version;
    for (int i = 0; i < 8; ++i) bits[i] = b[i];
    return true;
  }
  // Null bits means all eight are off. Their order is that of ZrUID2BtPeerID's flags: as
  // EnginePeerIdHex shows, bits[6] is server mode and bits[7] advertises reliable-UDP links.
  void MakePeerId(uint32_t nUID, uint32_t nVersion, const bool bits[8], uint8_t out20[20]) override {
    bool b[8] = {};
    if (bits)
      for (int i = 0; i < 8; ++i) b[i] = bits[i];
    ZrUID2BtPeerID(&m_ctx, nUID, nVersion, nullptr, '-', b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7],
                   reinterpret_cast<char*>(out20));
  }
  void AddResServer(const uint8_t peerId20[20], uint32_t nUID, int nNatType, uint32_t dwExternalIP, uint32_t dwLocalIP,
                    uint16_t wExternalPort, uint16_t wLocalPort, const bool bits[8], uint32_t nVersion) override {
    // User id 0 means none is known, and IsResServerUID finds servers by that id, so such an entry
    // is dropped.
    if (nUID == 0) return;
    RES_PEER_INFO r;
    if (peerId20) std::memcpy(r.peerId, peerId20, sizeof(r.peerId));
    r.nUID = nUID;
    r.nNatType = static_cast<uint32_t>(nNatType);
    r.dwExternalIP = dwExternalIP;
    r.dwLocalIP = dwLocalIP;
    r.wExternalPort = wExternalPort;
    r.wLocalPort = wLocalPort;
    if (bits)
      for (int i = 0; i < 8; ++i) r.bBits[i] = bits[i];
    if (peerId20) {
      // Family and subtype are the id's first three bytes: an id starting with a, b, c gives
      // family a, b and subtype c. Without an id these fields stay as RES_PEER_INFO sets them.
      r.szFamily[0] = static_cast<char>(peerId20[0]);
      r.szFamily[1] = static_cast<char>(peerId20[1]);
      r.cSubType = static_cast<char>(peerId20[2]);
    }
    r.nVersion = nVersion;
    m_ctx.Admission().AddResServer(r);
  }
  bool IsResServerUID(uint32_t nUID) override { return m_ctx.Admission().IsResServerUID(nUID); }

  bool IsCanMakeTCPConnPeerNAT(int nPeerNat, int nOwnNat) override {
    return CPeerAdmission::IsCanMakeTCPConnPeerNAT(nPeerNat, nOwnNat);
  }
  bool IsCanMakeUDPConnPeerNAT(int nPeerNat, int nOtherNat) override {
    return CPeerAdmission::IsCanMakeUDPConnPeerNAT(nPeerNat, nOtherNat);
  }

  // pKey identifies the connect, and TcpConnectionFinish must get the same one. Do not rely on
  // fnGrant running: an engine stop destroys grants that still wait.
  bool IsCanMakeTcpConnection(const void* pKey, std::function<void()> fnGrant) override {
    return m_ctx.Admission().IsCanMakeLiveTcpConnection(pKey, std::move(fnGrant));
  }
  void TcpConnectionFinish(const void* pKey) override { m_ctx.Admission().LiveTcpConnectionFinish(pKey); }

  // This and the next five hand out the engine's own counters by reference, not copies, so what a
  // live channel adds or takes counts at once in the engine's figures. The references must not be
  // used after the context is gone.
  std::atomic<int32_t>& MaxLimInBytes() override { return m_ctx.Flow().m_lMaxLimInBytes; }
  std::atomic<int32_t>& MaxLimInBytesPreCount() override { return m_ctx.Flow().m_lMaxLimInBytesPreCount; }
  std::atomic<int32_t>& MaxLimOutBytes() override { return m_ctx.Flow().m_lMaxLimOutBytes; }
  std::atomic<int32_t>& InBytesStat() override { return m_ctx.Flow().m_nInBytesStat; }
  std::atomic<int32_t>& InBytesResStat() override { return m_ctx.Flow().m_nInBytesResStat; }
  std::atomic<int32_t>& OutBytesStat() override { return m_ctx.Flow().m_nOutBytesStat; }
  void NoteUdxRtt(int nRtt, uint32_t dwTick) override { m_ctx.Flow().NoteMinUdxRtt(nRtt, dwTick); }

 private:
  // The answer holds only for the moment of the call, since the session use ends on return. Code
  // that needs the session itself takes its own CTrackerSessionUse, as SendAnnounce2Tracker does.
  bool HasTrackerSession() {
    CTrackerSessionUse use(m_ctx);
    return use.Get() != nullptr;
  }
  // Not owned; the context must outlive this object.
  CEngineContext& m_ctx;
};

}  // namespace

// Only builds the object, which the caller then owns; nothing is registered in the context here.
std::unique_ptr<ILiveEngineServices> MakeEngineLiveServices(CEngineContext& ctx) {
  return std::make_unique<CEngineLiveServices>(ctx);
}

// The throttle is emptied whichever services are registered.
void WithdrawEngineLiveServices(CEngineContext& ctx, ILiveEngineServices* pServices) {
  ctx.Admission().DropLiveTcpConnects();
  // Compared first so that services registered in place of pServices stay registered.
  if (ctx.LiveServices() == pServices) ctx.SetLiveServices(nullptr);
}
