// CLiveSession: one live channel on its live thread.
#include "live/channel/LiveSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/HashText.h"
#include "engine/IFileSessionSink.h"
#include "engine/ILiveEngineServices.h"
#include "live/LiveThreadMsg.h"
#include "live/channel/LiveAcceptConnInfo.h"
#include "live/channel/LiveManager.h"
#include "live/channel/LiveThread.h"
#include "live/channel/LiveTrackerReply.h"
#include "live/peer/LivePeer.h"
#include "live/rtmp/RtmpClient.h"
#include "live/rtmp/RtmpSerClient.h"
#include "port/HostInfo.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"
#include "udx/IZrUdxConnect.h"

namespace {

// A version number above 2.6.255.255 (2.7.0.0 or later).
constexpr uint32_t kVersionWithPeerList = 0x0206FFFF;
// Index into the eight flags that CheckPeerId reads out of a peer id. OnTrackerReply takes a peer
// with this flag for a res server even when its UID is not known as one, and AddFreePeerInfo
// leaves the flags of such an entry as they came.
constexpr int kCapResServer = 6;

}  // namespace

// All six fields take part, so two records are the same key only when id, NAT type, addresses and
// ports agree: one peer id seen at a new address is a separate retry entry. A field added to the
// record has to be compared here too, or records that differ only in it would merge.
bool tagANNOUNCE_PEER_INFO::operator<(const tagANNOUNCE_PEER_INFO& o) const {
  if (const int c = std::memcmp(peerId, o.peerId, sizeof peerId)) return c < 0;
  if (nNatType != o.nNatType) return nNatType < o.nNatType;
  if (dwExternalIP != o.dwExternalIP) return dwExternalIP < o.dwExternalIP;
  if (dwLocalIP != o.dwLocalIP) return dwLocalIP < o.dwLocalIP;
  if (wExternalPort != o.wExternalPort) return wExternalPort < o.wExternalPort;
  return wLocalPort < o.wLocalPort;
}

// The source client is built on this link and not on the channel, so it reaches the store and the
// posting below through it. The store returned is a member of the channel and lives no longer than
// the channel does.
ILiveSourceStore* CLiveSession::CSourceLink::GetRtmpBuffers() { return &m_pSession->m_store; }

// Refused like any other post once deinit has detached the thread; the caller has to handle false.
bool CLiveSession::CSourceLink::PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam) {
  return m_pSession->PostLiveSessionThreadMessage(nMsgId, wParam, lParam);
}

// Only records what it is given: nothing connects or announces until init runs on the live thread.
// A non-empty source URL makes this a source channel, and the role is not changed later. llSize
// seeds the last data ID, so a source given a nonzero size numbers its first generation just above
// that value.
CLiveSession::CLiveSession(CLiveManager* pMgr, const char* pName, const char* pHashText, uint64_t llSize,
                           IFileSessionSink* pSink, const char* pSourceUrl, bool bServerMode)
    : m_pMgr(pMgr),
      m_strName(pName ? pName : ""),
      m_strHashText(pHashText ? pHashText : ""),
      m_bServerMode(bServerMode),
      m_bSource(pSourceUrl && *pSourceUrl),
      m_llLastDataID(llSize),
      m_pSink(pSink),
      m_strSourceURL(pSourceUrl ? pSourceUrl : ""),
      m_sourceLink(this),
      m_store(this, CRtmpBuffers::kChannelStartId) {
  // A name that is no hash text (a local player's stream name) leaves the hash zero.
  HashFromString(m_strHashText.c_str(), m_hash);
  m_store.SetSource(m_bSource);
}

CLiveSession::~CLiveSession() {
  // deinit ran on the live thread (or the channel never started): nothing is left but memory.
  assert(m_vecPeers.empty() && "m_vecPeers.empty()");
  assert(!m_pRtmpClient && !m_pSerClient && "!m_pRtmpClient && !m_pSerClient");
  // Unfinished fetch tasks still hold blocks of m_store, which is a member and therefore still
  // alive in this body. After deinit the map is already empty and this does nothing.
  ReleaseAllReqBlocks();
}

// A channel made without a manager falls back to the global default services.
ILiveEngineServices* CLiveSession::GetEngineServices() const {
  return m_pMgr ? m_pMgr->GetEngineServices() : GetLiveEngineServices();
}

// ---------------------------------------------------------------------------------------------
// Thread and posting

void CLiveSession::SetThread(CLiveThread* pThread) {
  CAutoPortLock_PTR g(&m_csThread);
  m_pThread = pThread;
}

// The lock covers the read alone. SetThread may clear the pointer right after the return, so code
// on other threads posts through PostLiveSessionThreadMessage, which holds the lock for the whole
// call.
CLiveThread* CLiveSession::GetThread() const {
  CAutoPortLock_PTR g(&m_csThread);
  return m_pThread;
}

// Answers false after deinit has cleared the pointer, even when asked on the thread that used to
// run the channel.
int CLiveSession::IsSelfThread() const {
  CAutoPortLock_PTR g(&m_csThread);
  return m_pThread && m_pThread->IsSelfThread();
}

bool CLiveSession::PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam) {
  // The thread pointer is cleared (under this lock) before the thread can end, so posting under
  // it never reaches a gone thread. Every message aimed at the channel carries a reference on
  // it, which the thread drops after handling.
  CAutoPortLock_PTR g(&m_csThread);
  if (!m_pThread) return false;
  // Taken before the post: the live thread may handle the message and drop its reference before
  // PostThreadMsg has returned here.
  AddRef();
  if (m_pThread->PostThreadMsg(static_cast<int32_t>(nMsgId), wParam, lParam, reinterpret_cast<intptr_t>(this)) != 1) {
    // Nothing was queued, so no handler will drop the reference taken above.
    Release();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Queries from any thread

bool CLiveSession::IsActive() const { return GetSink() && GetState() == kLiveSessionRunning; }

bool CLiveSession::IsMyHashStringID(const char* pText) const { return pText && m_strHashText == pText; }

bool CLiveSession::IsMyHashID(const uint8_t* pHash20) const {
  return pHash20 && std::memcmp(pHash20, m_hash, sizeof m_hash) == 0;
}

// Server mode decides first: a channel with a source URL still reports the client role when it
// does not run in server mode.
uint8_t CLiveSession::GetOwnRole() const {
  if (!m_bServerMode) return kLiveRoleClient;
  return m_bSource ? kLiveRoleSource : kLiveRoleRelay;
}

// A source channel learns the size from its connection to the source and reports 0 while there is
// none; other channels report what their store has received.
uint32_t CLiveSession::GetFirstChunkSize() const {
  if (m_bSource) return m_pRtmpClient ? m_pRtmpClient->GetFirstChunkSize() : 0;
  return m_store.GetRecvFirstChunkSize();
}

uint32_t CLiveSession::GetChunkSize() const {
  if (m_bSource) return m_pRtmpClient ? m_pRtmpClient->GetChunkSize() : 0;
  return m_store.GetRecvChunkSize();
}

void CLiveSession::GetFlowRpt(uint64_t& u64Have, uint64_t& u64Uploaded, uint32_t& dwDownRate, uint32_t& dwUpRate,
                              uint32_t& dwPercent, int& nTcp, int& nUdx, int& nRelay, int& n4) {
  // Callable from any thread because each figure is an atomic. They are read one by one, so a
  // report may mix values of two neighbouring seconds. Rates and peer counts are those UpdateFlow
  // last stored, while the uploaded total moves with every AddBytesUploaded.
  u64Have = 0;
  u64Uploaded = m_u64Uploaded.load(std::memory_order_relaxed);
  dwDownRate = m_nDownRate.load(std::memory_order_relaxed);
  dwUpRate = m_nUpRate.load(std::memory_order_relaxed);
  dwPercent = 0;
  nTcp = m_nTcpPeers.load(std::memory_order_relaxed);
  nUdx = m_nUdxPeers.load(std::memory_order_relaxed);
  nRelay = m_nRelayPeers.load(std::memory_order_relaxed);
  n4 = 0;
}

// Out-of-range values are pulled to the nearest end: -5 becomes 0 and 70000 becomes 65535. At 0
// the extra places that callers pass to IsFullConnections are the only ones left.
void CLiveSession::SetMaxConnNum(int nMax) { m_nMaxConn.store(std::clamp(nMax, 0, 0xFFFF)); }

void CLiveSession::ChangeSourceURL(const char* pUrl) {
  // Only a source channel has a source: a relay store is never fed by a source client.
  if (!pUrl || !m_bSource) return;
  {
    // Connect2RtmpSource copies this string on the live thread, so both sides take the lock. The
    // URL is written before the deadline is stored with release order, and RunCallBack loads the
    // deadline with acquire order, so a turn that sees the deadline also finds the new URL.
    CAutoPortLock_PTR g(&m_csSource);
    m_strSourceURL = pUrl;
  }
  // Never 0 (0 means no deadline).
  m_u64ReconnectTick.store(GetTickCount64() + kChangeSourceDelayMs, std::memory_order_release);
}

void CLiveSession::SetLiveSessionInfo(int n1, int n2, int n3, int n4, bool b1, bool b2) {
  // On the live thread the store can be changed directly; any other thread leaves the values for
  // ApplyPendingSettings.
  if (IsSelfThread()) {
    m_store.SetLiveSessionInfo(n1, n2, n3, n4, b1, b2);
    return;
  }
  // The store belongs to the live thread: it takes the settings at its next turn.
  {
    CAutoPortLock_PTR g(&m_csSettings);
    m_settings[0] = n1;
    m_settings[1] = n2;
    m_settings[2] = n3;
    m_settings[3] = n4;
    m_settingsFlags[0] = b1;
    m_settingsFlags[1] = b2;
    // There is one pending slot, not a queue: when two calls arrive before the next turn, only the
    // values of the later one reach the store.
    m_bSettingsPending = true;
  }
  // The live thread may be waiting for its next timer: it takes the settings now.
  PostLiveSessionThreadMessage(kLiveMsgWake, 0, 0);
}

void CLiveSession::ApplyPendingSettings() {
  // The lock is held until the store has all six values, so a caller on another thread cannot
  // overwrite half of them in between.
  CAutoPortLock_PTR g(&m_csSettings);
  if (!m_bSettingsPending) return;
  m_bSettingsPending = false;
  m_store.SetLiveSessionInfo(m_settings[0], m_settings[1], m_settings[2], m_settings[3], m_settingsFlags[0],
                             m_settingsFlags[1]);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

int CLiveSession::DestroyRequest(bool bFlag) {
  // First step of the shutdown: this posts, DoDestroyLiveSessionRequest drops the peers and tells
  // the sink, and OnDestroyConfirmed then posts the removal. A channel without a sink or already
  // past running answers 0.
  IFileSessionSink* pSink = GetSink();
  if (!pSink || GetState() > kLiveSessionRunning) return 0;
  // The sink travels with the message so that the handler can tell whether it is still the
  // channel's own. A 1 means only that the request was queued; the end itself is reported by the
  // sink's OnDestroy.
  return PostLiveSessionThreadMessage(kLiveMsgDestroyRequest, reinterpret_cast<intptr_t>(pSink), bFlag ? 1 : 0) ? 1 : 0;
}

void CLiveSession::DoDestroyLiveSessionRequest(IFileSessionSink* pSink) {
  // Makes repeated requests harmless: after the first one the state is past running and the sink
  // is null, so the sink hears OnDestroy once.
  if (!pSink || pSink != GetSink() || GetState() > kLiveSessionRunning) return;
  // The state leaves running before the peers go, so nothing called during the teardown announces,
  // connects or accepts on this channel again.
  m_nState.store(kLiveSessionDestroying, std::memory_order_release);
  DestroyAllPeers();
  // Cleared before the callback, so code that the sink runs from OnDestroy already sees a channel
  // without a sink. The parameter keeps the pointer for the call.
  SetSink(nullptr);
  pSink->OnDestroy();
}

void CLiveSession::DestroyIdleSession() {
  // A channel with a player attached is left alone; a channel without a sink is stopped by the
  // first check of the request.
  if (!m_pSerClient) DoDestroyLiveSessionRequest(GetSink());
}

void CLiveSession::OnDestroyConfirmed() {
  // The exchange succeeds for one caller only, so the removal is posted once, however often the
  // end is confirmed. A confirmation that comes before the destroy request is ignored.
  uint8_t expected = kLiveSessionDestroying;
  if (!m_nState.compare_exchange_strong(expected, kLiveSessionDestroyConfirmed)) return;
  PostLiveSessionThreadMessage(kLiveMsgRemoveSession, 0, 0);
}

void CLiveSession::init() {
  // Runs once. A destroy request handled before the start has already moved the state past this
  // value, and such a channel must not come back to life here.
  if (GetState() != kLiveSessionMade) return;
  m_u64Tick = GetTickCount64();
  m_nTime = static_cast<uint32_t>(m_u64Tick / 1000);
  // Has to precede the connect and the announce below: AddTrackerAnnounceTask does nothing unless
  // the state is running.
  m_nState.store(kLiveSessionRunning, std::memory_order_release);
  m_u64NoPlayerSinceTick = m_u64Tick;
  m_nLastBaseIndexTime = m_nTime;
  if (m_bSource) Connect2RtmpSource();
  AddTrackerAnnounceTask(true, true);
  // A negative setting becomes 0 first, since the cast to unsigned would otherwise turn it into a
  // huge interval; the clamp then applies the parser's own bounds.
  m_nAnnounceIntervalS =
      std::clamp(static_cast<uint32_t>(std::max(0, GetEngineServices()->GetAnnounceIntervalSeconds())),
                 CLiveTrackerReplyParser::kMinIntervalSeconds, CLiveTrackerReplyParser::kMaxIntervalSeconds);
  m_u64AnnounceDue = m_u64Tick + m_nAnnounceIntervalS * 1000ull;
  m_u64SecondDue = m_u64Tick + 1000;
}

void CLiveSession::deinit() {
  // A channel that ends without the destroy handshake is marked too, so RunCallBack and the
  // handlers that test for running stop here.
  if (GetState() < kLiveSessionDestroyConfirmed) m_nState.store(kLiveSessionDestroyConfirmed);
  if (m_pRtmpClient) {
    m_pRtmpClient->Reset();
    m_pRtmpClient->Release();
    m_pRtmpClient = nullptr;
  }
  if (m_pSerClient) {
    CRtmpSerClient* c = m_pSerClient;
    // Cleared before Close, so a DestroyRtmpSerClient for this client finds a different pointer
    // and does not release the reference a second time.
    m_pSerClient = nullptr;
    c->Close();
    c->Release();
  }
  DestroyAllPeers();
  ReleaseAllReqBlocks();
  m_vecSpare.clear();
  m_mapRetry.clear();
  if (m_pMgr) m_pMgr->RemoveLiveSessionObj(this);
  // From here posts are refused: the thread may end once its channels are gone.
  SetThread(nullptr);
}

void CLiveSession::RunCallBack(uint32_t nTime, uint64_t u64Tick) {
  // The caller's clock is kept for the whole turn, and the deadlines set below are counted from
  // it. Settings and the player are served in any state; reconnecting, announcing and the
  // per-second work need a running channel.
  m_nTime = nTime;
  m_u64Tick = u64Tick;
  ApplyPendingSettings();
  // The player is served when the store has something new for it; a player whose socket was
  // full goes on by itself when the socket has room (write readiness).
  const bool pump = m_bPlayerPumpDue;
  // Cleared before sending, so a pump that becomes due during OnSend is kept for the next turn. It
  // is cleared also when the player waits for its socket, because write readiness continues that
  // send.
  m_bPlayerPumpDue = false;
  if (pump && m_pSerClient && !m_pSerClient->IsWaitingForSend()) {
    // The send handler may close the connection, which posts its end: the object stays until then.
    CRtmpSerClient* c = m_pSerClient;
    c->AddRef();
    c->OnSend(0);
    c->Release();
  }
  if (GetState() != kLiveSessionRunning) return;
  const uint64_t reconnect = m_u64ReconnectTick.load(std::memory_order_acquire);
  if (reconnect && u64Tick >= reconnect) {
    // Reset before connecting: Connect2RtmpSource sets a new deadline when the URL is refused, and
    // a reset afterwards would wipe it out.
    m_u64ReconnectTick.store(0, std::memory_order_release);
    Connect2RtmpSource();
  }
  if (u64Tick >= m_u64AnnounceDue) {
    // Counted from now and not from the missed deadline, so a thread that was held up announces
    // once and not once for each interval it slept through.
    m_u64AnnounceDue = u64Tick + m_nAnnounceIntervalS * 1000ull;
    AddTrackerAnnounceTask(false, true);
  }
  if (u64Tick >= m_u64SecondDue) {
    m_u64SecondDue = u64Tick + 1000;
    UpdateForSecond();
  }
}

uint64_t CLiveSession::GetNextDueTick() const {
  // 0 means at once. RunCallBack clears the flag on its next turn whether or not the player can
  // take data, so this does not keep the thread spinning.
  if (m_bPlayerPumpDue && m_pSerClient) return 0;
  // No timer of a channel that is not running is due; such a channel moves on by messages alone.
  if (GetState() != kLiveSessionRunning) return UINT64_MAX;
  uint64_t due = std::min(m_u64SecondDue, m_u64AnnounceDue);
  const uint64_t reconnect = m_u64ReconnectTick.load(std::memory_order_acquire);
  if (reconnect) due = std::min(due, reconnect);
  return due;
}

void CLiveSession::RefreshLiveClock() {
  // Brings both clocks up to the present between turns; deadlines computed from m_u64Tick would
  // otherwise start from the time of the last turn.
  m_u64Tick = GetTickCount64();
  m_nTime = static_cast<uint32_t>(m_u64Tick / 1000);
}

void CLiveSession::UpdateForSecond() {
  // Must run before CheckReqBlockTask, which reads the byte count of the last second that
  // UpdateFlow stores.
  UpdateFlow();
  CheckReqBlockTask();
  const uint64_t id = m_llDataID.load(std::memory_order_relaxed);
  // UpdateDataID leaves the old number in m_llLastDataID, so a generation learned from a peer is
  // passed on here within the next second. GenerateDataID sets both alike, because
  // Connect2RtmpSource broadcasts by itself.
  if (id != m_llLastDataID) {
    BroadcastDataID();
    m_llLastDataID = id;
  }
  if (m_nTime - m_nLastBaseIndexTime > kBaseIndexSeconds) {
    BroadcastBaseIndex();
    m_nLastBaseIndexTime = m_nTime;
  }
  // Channels in server mode are never destroyed for want of a player.
  if (m_bServerMode) return;
  if (m_pSerClient) {
    // Moved forward each second while a player is attached, so the idle time counts from the
    // moment the last one left.
    m_u64NoPlayerSinceTick = m_u64Tick;
    return;
  }
  // Destroyed on the 121st second without a player.
  if (m_u64Tick - m_u64NoPlayerSinceTick > kIdleDestroySeconds * 1000ull && GetSink()) {
    std::fprintf(stderr, "live channel %s: no player for %u s, destroying\n", m_strHashText.c_str(),
                 kIdleDestroySeconds);
    DoDestroyLiveSessionRequest(GetSink());
  }
}

// ---------------------------------------------------------------------------------------------
// Source and player

void CLiveSession::Connect2RtmpSource() {
  // The old connection goes before the URL is looked at, so a channel whose URL was emptied ends
  // up with no source and no further attempt.
  if (m_pRtmpClient) {
    m_pRtmpClient->Reset();
    m_pRtmpClient->Release();
    m_pRtmpClient = nullptr;
  }
  std::string url;
  {
    CAutoPortLock_PTR g(&m_csSource);
    // Copied so that the lock is not held while connecting.
    url = m_strSourceURL;
  }
  if (url.empty()) return;
  // Each attempt opens a new generation, a refused one too: the store is emptied and the peers'
  // indexes are reset before the client can deliver anything, and the broadcast at the end tells
  // the peers the new number.
  GenerateDataID();
  m_store.Clear();
  m_pRtmpClient = new CRtmpClient(&m_sourceLink);
  if (!m_pRtmpClient->Connect2RtmpServer(url.c_str())) {
    std::fprintf(stderr, "live channel %s: source URL refused\n", m_strHashText.c_str());
    m_pRtmpClient->Release();
    m_pRtmpClient = nullptr;
    m_u64ReconnectTick.store(m_u64Tick + kSourceReconnectMs, std::memory_order_release);
  }
  BroadcastDataID();
}

void CLiveSession::DestroyRtmpClient(CRtmpClient* pClient) {
  // A late message from a client that has since been replaced must not take down its successor.
  if (!pClient || pClient != m_pRtmpClient) return;
  m_pRtmpClient = nullptr;
  pClient->Release();
  if (GetState() != kLiveSessionRunning) return;
  // A sooner deadline (a new source URL) stays.
  const uint64_t retry = m_u64Tick + kSourceReconnectMs;
  uint64_t cur = m_u64ReconnectTick.load(std::memory_order_acquire);
  // Lowers the deadline without ever postponing it. With retry at 9000, a deadline of 0 or 12000
  // becomes 9000 and one of 7000 stays. A failed exchange reloads cur, so a URL change coming in
  // from another thread at this moment is weighed again.
  while ((cur == 0 || cur > retry) && !m_u64ReconnectTick.compare_exchange_weak(cur, retry)) {
  }
}

void CLiveSession::AcceptRtmpSerClient(CRtmpSerClient* pClient) {
  // Takes over the caller's reference: it is either released here or kept as that of m_pSerClient.
  if (!pClient) return;
  if (GetState() != kLiveSessionRunning) {
    pClient->Close();
    pClient->Release();
    return;
  }
  // A channel serves one player at a time, and the newcomer replaces the one before.
  if (m_pSerClient && m_pSerClient != pClient) {
    CRtmpSerClient* old = m_pSerClient;
    m_pSerClient = nullptr;
    old->Close();
    old->Release();
  }
  m_pSerClient = pClient;
  m_bPlayerPumpDue = true;
  m_u64NoPlayerSinceTick = m_u64Tick;
  // May still be 0 on a channel that has not learned its generation; CheckRtmpSerClient fills it
  // in later.
  pClient->SetDataID(m_llDataID.load(std::memory_order_relaxed));
  // Handling the bytes buffered before the handover may end the connection and drop the channel's
  // reference, so the object is held for the length of the call.
  pClient->AddRef();
  pClient->OnReceive(CRtmpCommon::kProcessBuffered);
  pClient->Release();
  AddTrackerAnnounceTask(false, true);
}

void CLiveSession::CheckRtmpSerClient() {
  if (!m_pSerClient) return;
  const uint64_t id = m_llDataID.load(std::memory_order_relaxed);
  // A player that joined before the generation was known adopts it and stays. One that carries
  // another number was being fed from a generation that is gone, and it is closed.
  if (m_pSerClient->GetDataID() == 0) {
    m_pSerClient->SetDataID(id);
  } else if (m_pSerClient->GetDataID() != id) {
    CRtmpSerClient* c = m_pSerClient;
    m_pSerClient = nullptr;
    c->Close();
    c->Release();
  }
}

void CLiveSession::DestroyRtmpSerClient(CRtmpSerClient* pClient) {
  // Only the current player counts; a message from one already replaced finds another pointer and
  // changes nothing.
  if (!pClient || pClient != m_pSerClient) return;
  m_pSerClient = nullptr;
  // The idle time that can destroy the channel starts here.
  m_u64NoPlayerSinceTick = m_u64Tick;
  pClient->Close();
  pClient->Release();
}

// ---------------------------------------------------------------------------------------------
// Generations

void CLiveSession::GenerateDataID() {
  uint64_t id;
  // Numbers must rise, because UpdateDataID on the receiving side ignores one that is not greater.
  // From a known last number the step is 1 to 10: 500 is followed by 501 to 510.
  if (m_llLastDataID) {
    id = m_llLastDataID + 1 + static_cast<uint64_t>(std::rand() % 10);
  } else {
    for (;;) {
      ++m_wDataIDCounter;
      const uint32_t low = GetTickCount();
      const uint64_t hi = (low >> 16) & 0x7FFF;
      // Without a last number the tick count supplies the upper bits and the counter the lowest
      // ones. A tick of 0x00123456 with counter 1 gives hi 0x12 and a low half of 0x34560001,
      // together 0x1234560001.
      id = (hi << 32) | static_cast<uint32_t>((low << 16) | m_wDataIDCounter);
      if (id > m_llDataID.load(std::memory_order_relaxed)) break;
      // The number was not above the current one; the pause lets the tick count advance before the
      // next try.
      Sleep(100);
    }
  }
  m_llDataID.store(id, std::memory_order_release);
  m_llLastDataID = id;
  // What the peers were known to have belongs to the old generation.
  for (CLivePeer* p : m_vecPeers) p->ResetIndex();
}

void CLiveSession::UpdateDataID(uint64_t llDataID) {
  // A source makes its own generations and takes none from peers. Other channels only move
  // forward, so an equal or older number from a slow peer changes nothing.
  if (m_bSource) return;
  const uint64_t cur = m_llDataID.load(std::memory_order_relaxed);
  if (llDataID <= cur) return;
  // Keeps the old number so that UpdateForSecond notices the difference. Going from 100 to 105
  // leaves 100 here until the next second, when 105 is broadcast and stored.
  m_llLastDataID = cur;
  m_llDataID.store(llDataID, std::memory_order_release);
  m_store.Clear();
  for (CLivePeer* p : m_vecPeers) p->ResetIndex();
  ReleaseAllReqBlocks();
  // Releasing the fetch tasks works on the store again, so it is cleared once more to start the
  // new generation empty.
  m_store.Clear();
}

// ---------------------------------------------------------------------------------------------
// Broadcasts

void CLiveSession::BroadcastHave(uint64_t id, uint32_t nLen, bool bKeyFrame) {
  // Walks the live list, as the other broadcasts do, so a send must not remove a peer directly.
  // DestroyPeerDelay fits this because it leaves the list alone while its post succeeds.
  for (CLivePeer* p : m_vecPeers) p->Send_Have(id, nLen, bKeyFrame);
}

void CLiveSession::BroadcastBitField() {
  for (CLivePeer* p : m_vecPeers) p->Send_BitField();
}

void CLiveSession::BroadcastDataID() {
  for (CLivePeer* p : m_vecPeers) p->Send_DataID(true, true);
}

void CLiveSession::BroadcastBaseIndex() {
  uint64_t id = 0;
  uint16_t excess = 0, keep = 0;
  // With nothing to report in the store, nothing is sent.
  if (!m_store.GetBaseIndexInfo(id, excess, keep)) return;
  for (CLivePeer* p : m_vecPeers) p->Send_BaseIndex(id, excess, keep);
}

void CLiveSession::BroadcastCancelMyReqyest(uint64_t id, uint16_t nPiece) {
  for (CLivePeer* p : m_vecPeers) p->CancelMyRequest(id, nPiece, true, false);
}

// ---------------------------------------------------------------------------------------------
// Announcing and tracker replies

void CLiveSession::AddTrackerAnnounceTask(bool bForced, bool bStart) {
  if (!GetSink() || GetState() != kLiveSessionRunning) return;
  ILiveEngineServices* e = GetEngineServices();
  if (!e->IsHaveTrackerList()) return;
  const int event = bStart ? 2 : 3;
  // The same event is not repeated within kAnnounceRepeatMs unless forced; a different event goes
  // out at once. This lets KillPeer and the player handlers ask for an announce freely.
  if (!bForced && m_bAnnounced && event == m_nLastAnnounceEvent &&
      m_u64Tick - m_u64LastAnnounceTick < kAnnounceRepeatMs)
    return;
  const bool flags[6] = {true, m_bServerMode, m_bSource, m_bSource, m_bServerMode, m_bServerMode};
  // A source asks for no peers, since OnTrackerReply ignores the records on a source channel.
  const int wanted = (!m_bSource && bStart) ? -1 : 0;
  e->SendAnnounce2Tracker(m_hash, 0, m_u64Uploaded.load(std::memory_order_relaxed), 0, event, wanted, flags);
  m_bAnnounced = true;
  m_nLastAnnounceEvent = event;
  m_u64LastAnnounceTick = m_u64Tick;
}

void CLiveSession::OnTrackerReply(const uint8_t* pData, int nLen, bool /*bByTcp*/) {
  if (!GetSink() || GetState() != kLiveSessionRunning) return;
  LiveTrackerReply reply;
  if (!CLiveTrackerReplyParser::Parse(pData, nLen, reply)) {
    std::fprintf(stderr, "live channel %s: tracker reply of %d bytes refused\n", m_strHashText.c_str(), nLen);
    return;
  }
  // The tracker's interval replaces the engine's setting, and the next announce is counted from
  // this reply.
  m_nAnnounceIntervalS = reply.nIntervalSeconds;
  m_u64AnnounceDue = m_u64Tick + m_nAnnounceIntervalS * 1000ull;
  if (m_bSource) return;

  ILiveEngineServices* e = GetEngineServices();
  const uint32_t ownExt = e->GetExternalIP(), ownLocal = e->GetLocalIP(), ownUID = e->GetUID();
  const uint16_t ownLocalPort = e->GetLocalPort();
  // Unless the engine says to connect at once, res servers get no connection from a listing until
  // kResServerHoldMs after the first reply, so ordinary peers take the places first. They are
  // still reported through AddResServer meanwhile.
  const bool holdResServers =
      !e->IsConnectResServersAtOnceOn() &&
      (m_u64FirstTrackerReplyTick == 0 || m_u64Tick - m_u64FirstTrackerReplyTick < kResServerHoldMs);
  for (const LiveTrackerPeerRecord& r : reply.records) {
    // The record is this engine's own listing when external address, local address and local port
    // all agree. Another machine behind the same external address differs in its local address and
    // is kept.
    if (r.dwExternalIP == ownExt && r.dwLocalIP == ownLocal && r.wLocalPort == ownLocalPort) continue;
    uint32_t uid = 0, version = 0;
    bool bits[8] = {};
    if (!e->CheckPeerId(r.peerId, uid, version, bits)) uid = 0;
    const bool resServer = bits[kCapResServer] || (uid && e->IsResServerUID(uid));
    // Peers behind the same external address may go beyond the limit. With a limit of 50 and an
    // allowance of 10, such a record still connects at 59 listed peers, while a remote one stops
    // at 50.
    const int allowance = r.dwExternalIP == ownExt ? kLanTrackerAllowance : 0;
    const int limit = m_nMaxConn.load(std::memory_order_relaxed);
    if (resServer && uid) {
      e->AddResServer(r.peerId, uid, r.wNatType, r.dwExternalIP, r.dwLocalIP, r.wExternalPort, r.wLocalPort, bits,
                      version);
    }
    if (static_cast<int>(m_vecPeers.size()) < limit + allowance) {
      // Only peers of this client family (a UID) can be peers; never this engine itself.
      if (uid == 0 || uid == ownUID || FindPeer(uid)) continue;
      // Looks at every listed peer whatever its state, whereas FindPeer passes over those beyond
      // its state limit; one that is waiting for its destruction is not connected a second time.
      const bool knownId = std::any_of(m_vecPeers.begin(), m_vecPeers.end(), [&](const CLivePeer* p) {
        return std::memcmp(p->GetPeerId(), r.peerId, 20) == 0;
      });
      if (knownId) continue;
      if (resServer && holdResServers) continue;
      CLivePeer* p = NewPeer();
      if (!p) return;
      // What the tracker lists is what the peer's handshake is later checked against.
      p->SetPeerId(r.peerId);
      p->SetIpPortInfo(r.wNatType, r.dwExternalIP, r.wExternalPort, r.dwLocalIP, r.wLocalPort);
      // Undone by OnResServerPeerGone.
      if (resServer) m_nResServers.fetch_add(1, std::memory_order_relaxed);
      DoConnect2Peer(p, true, nullptr);
    } else if (!resServer && uid) {
      // No place is free: an ordinary peer is kept as a spare, which KillPeer takes up when a
      // place opens. Res servers are not kept there.
      RES_PEER_INFO info;
      info.nUID = uid;
      info.nNatType = r.wNatType;
      info.dwExternalIP = r.dwExternalIP;
      info.dwLocalIP = r.dwLocalIP;
      info.wExternalPort = r.wExternalPort;
      info.wLocalPort = r.wLocalPort;
      std::memcpy(info.bits, bits, sizeof info.bits);
      std::memcpy(info.peerIdHead, r.peerId, 4);
      info.nVersion = version;
      AddFreePeerInfo(info);
    }
  }
  // 0 stands for no reply yet, so a clock that reads 0 is stored as 1. Set after the loop, and the
  // first reply itself falls under the hold.
  if (m_u64FirstTrackerReplyTick == 0) m_u64FirstTrackerReplyTick = std::max<uint64_t>(m_u64Tick, 1);
}

void CLiveSession::AddFreePeerInfo(const RES_PEER_INFO& info) {
  if (FindPeer(info.nUID)) return;
  // A newer listing of the same UID overwrites the entry in place, so it keeps its turn in the
  // queue.
  for (RES_PEER_INFO& s : m_vecSpare) {
    if (s.nUID == info.nUID) {
      s = info;
      return;
    }
  }
  // A full list turns newcomers away and keeps the older entries.
  if (m_vecSpare.size() >= kMaxSparePeers) return;
  RES_PEER_INFO added = info;
  // The flags set here end up in the peer id that TakeSparePeer builds from the entry.
  if (added.nVersion > kVersionWithPeerList && !added.bits[kCapResServer] && !added.bits[7]) {
    added.bits[5] = true;
    added.bits[7] = true;
  }
  m_vecSpare.push_back(added);
}

// ---------------------------------------------------------------------------------------------
// Peer set

CLivePeer* CLiveSession::NewPeer() {
  CLiveThread* t = GetThread();
  // Without a thread there are no locks to give the peer. Otherwise it comes back with one
  // reference, which becomes the list's once the caller has added it.
  if (!t) return nullptr;
  return new CLivePeer(this, t->GetPacketLock(), t->GetSecondLock());
}

CLivePeer* CLiveSession::FindPeer(uint32_t nUID, uint8_t nMaxState) const {
  for (CLivePeer* p : m_vecPeers) {
    // A peer beyond nMaxState is passed over even when the UID matches, so one being destroyed
    // need not block a new connection to the same UID.
    if (p->GetUID() == nUID && p->GetState() <= nMaxState) return p;
  }
  return nullptr;
}

bool CLiveSession::IsFullConnections(int nExtra) const {
  // nExtra raises the limit for this question only: with a limit of 50 and 5 extra, the channel is
  // full from 55 peers on.
  return static_cast<int>(m_vecPeers.size()) >= m_nMaxConn.load(std::memory_order_relaxed) + nExtra;
}

void CLiveSession::DoConnect2Peer(CLivePeer* pPeer, bool bAdd, const char* pTransport) {
  if (!pPeer) return;
  const bool inList = std::find(m_vecPeers.begin(), m_vecPeers.end(), pPeer) != m_vecPeers.end();
  // Listed before the state is checked: on the refusal path KillPeer finds it in the list and
  // releases the reference it came with.
  if (!inList) m_vecPeers.push_back(pPeer);
  if (GetState() != kLiveSessionRunning || !GetSink()) {
    DestroyPeerDelay(pPeer);
    return;
  }
  (void)bAdd;  // a peer always ends in the list: the list's reference is the one it came with
  ILiveEngineServices* e = GetEngineServices();
  if (!pTransport && e->IsCanMakeTCPConnPeerNAT(pPeer->GetNatType(), e->GetNatType())) {
    // Without the tcp-first setting the transport stays null and the choice is left to
    // MakeConnection2Peer.
    pTransport = e->IsTcpFirstOn() ? "tcp" : nullptr;
  }
  pPeer->MakeConnection2Peer(pTransport, true);
}

void CLiveSession::DestroyPeerDelay(CLivePeer* pPeer) {
  // First of two steps: the connection is closed now, while the peer leaves the list later from a
  // posted message, so code that is walking the list or running inside the peer is not disturbed.
  // The state check makes a second call do nothing.
  if (!pPeer || pPeer->GetState() >= kLivePeerDestroyPending) return;
  // Travels with the message and is dropped by DoDestroyPeer, on the direct path below as well.
  pPeer->AddRef();
  pPeer->CloseSockets();
  pPeer->ApartConnection();
  pPeer->SetState(kLivePeerDestroyPending);
  if (!PostLiveSessionThreadMessage(kLiveMsgDestroyPeer, reinterpret_cast<intptr_t>(pPeer), 0)) {
    // The post is refused once the thread is detached, so the second step is taken here; the list
    // then changes during this call.
    DoDestroyPeer(pPeer);
  }
}

void CLiveSession::DoDestroyPeer(CLivePeer* pPeer) {
  if (!pPeer) return;
  pPeer->CloseSockets();
  pPeer->SetState(kLivePeerDestroyed);
  // Looked up before the release: for a peer no longer listed, the release may be the last one and
  // the pointer must not be used after it.
  const bool inList = std::find(m_vecPeers.begin(), m_vecPeers.end(), pPeer) != m_vecPeers.end();
  // The delay's reference goes; the list's keeps the peer alive while it is listed.
  pPeer->Release();
  if (inList) KillPeer(pPeer);
}

void CLiveSession::RemovePeerObj(CLivePeer* pPeer) {
  auto it = std::find(m_vecPeers.begin(), m_vecPeers.end(), pPeer);
  if (it != m_vecPeers.end()) m_vecPeers.erase(it);
  // The counter is keyed by address; left behind, it would be inherited by a later peer allocated
  // at the same place.
  m_mapSlowSeconds.erase(pPeer);
}

void CLiveSession::KillPeer(CLivePeer* pPeer) {
  auto it = std::find(m_vecPeers.begin(), m_vecPeers.end(), pPeer);
  // The list's reference is dropped below, so a peer that is not listed must not get that far.
  if (it == m_vecPeers.end()) return;
  RemovePeerObj(pPeer);
  if (pPeer->GetState() < kLivePeerDestroyed) {
    pPeer->CloseSockets();
    pPeer->SetState(kLivePeerDestroyed);
  }
  pPeer->ApartConnection();
  pPeer->Release();

  // From here on the freed place is filled again, which a source, a stopping channel and a full
  // one do not do.
  if (m_bSource || GetState() != kLiveSessionRunning || !GetSink() ||
      static_cast<int>(m_vecPeers.size()) >= m_nMaxConn.load(std::memory_order_relaxed))
    return;
  if (m_vecSpare.empty()) {
    // With no spare left, waiting retry entries are tried at 19 peers or fewer and the tracker is
    // asked at 9 or fewer. The size is read again for the second test, since the retries may have
    // added peers.
    if (m_vecPeers.size() <= 19) CheckRetryPeers();
    if (m_vecPeers.size() <= 9) AddTrackerAnnounceTask(false, true);
    return;
  }
  TakeSparePeer();
}

void CLiveSession::TakeSparePeer() {
  // Spares that have connected in the meantime, for instance by calling in themselves, are dropped
  // first.
  m_vecSpare.erase(std::remove_if(m_vecSpare.begin(), m_vecSpare.end(),
                                  [this](const RES_PEER_INFO& s) { return FindPeer(s.nUID) != nullptr; }),
                   m_vecSpare.end());
  if (m_vecSpare.empty()) return;
  // Copied, because the erase below destroys the entry.
  const RES_PEER_INFO s = m_vecSpare.front();
  m_vecSpare.erase(m_vecSpare.begin());
  CLivePeer* p = NewPeer();
  if (!p) return;
  uint8_t peerId[20];
  // The spare entry does not hold the full peer id, so one is built from its UID, version and
  // flags.
  GetEngineServices()->MakePeerId(s.nUID, s.nVersion, s.bits, peerId);
  p->SetPeerId(peerId);
  p->SetIpPortInfo(s.nNatType, s.dwExternalIP, s.wExternalPort, s.dwLocalIP, s.wLocalPort);
  DoConnect2Peer(p, true, nullptr);
}

void CLiveSession::DestroyAllPeers() {
  std::vector<CLivePeer*> peers;
  // The list is emptied before any peer is touched, so a callback from closing finds no peers and
  // KillPeer does not start replacements.
  peers.swap(m_vecPeers);
  m_mapSlowSeconds.clear();
  for (CLivePeer* p : peers) {
    // A peer beyond this state was closed by DestroyPeerDelay, whose message still holds its own
    // reference. Only the list's is dropped here, and DoDestroyPeer later finds the peer unlisted.
    if (p->GetState() <= kLivePeerConnected) {
      p->CloseSockets();
      p->ApartConnection();
      p->SetState(kLivePeerDroppedWithChannel);
    }
    p->Release();
  }
}

void CLiveSession::AddRetryPeer(const uint8_t peerId20[20], int nNatType, uint32_t dwExternalIP, uint32_t dwLocalIP,
                                uint16_t wExternalPort, uint16_t wLocalPort) {
  if (m_bSource || !peerId20) return;
  tagANNOUNCE_PEER_INFO key{};
  std::memcpy(key.peerId, peerId20, sizeof key.peerId);
  key.nNatType = nNatType;
  key.dwExternalIP = dwExternalIP;
  key.dwLocalIP = dwLocalIP;
  key.wExternalPort = wExternalPort;
  key.wLocalPort = wLocalPort;
  // A full map takes no new key.
  if (m_mapRetry.size() >= kMaxRetryPeers && !m_mapRetry.count(key)) return;
  // Due 10 to 39 seconds from now, so peers lost together do not all return at once: at second
  // 1000 that is 1010 to 1039. For a key already waiting, emplace changes nothing and the earlier
  // time stands.
  m_mapRetry.emplace(key, m_nTime + 10 + static_cast<uint32_t>(std::rand() % 30));
}

void CLiveSession::CheckRetryPeers() {
  ILiveEngineServices* e = GetEngineServices();
  for (auto it = m_mapRetry.begin(); it != m_mapRetry.end();) {
    // Entries not reached stay in the map for a later call.
    if (static_cast<int>(m_vecPeers.size()) >= m_nMaxConn.load(std::memory_order_relaxed)) break;
    if (it->second > m_nTime) {
      ++it;
      continue;
    }
    // Copied, because the erase destroys the key. The entry goes before the checks, so it gives
    // one attempt; another needs a new AddRetryPeer.
    const tagANNOUNCE_PEER_INFO key = it->first;
    it = m_mapRetry.erase(it);
    uint32_t uid = 0, version = 0;
    bool bits[8] = {};
    if (!e->CheckPeerId(key.peerId, uid, version, bits) || uid == 0 || uid == e->GetUID() || FindPeer(uid)) continue;
    CLivePeer* p = NewPeer();
    if (!p) return;
    p->SetPeerId(key.peerId);
    p->SetIpPortInfo(key.nNatType, key.dwExternalIP, key.wExternalPort, key.dwLocalIP, key.wLocalPort);
    DoConnect2Peer(p, true, nullptr);
  }
}

void CLiveSession::OnResServerPeerGone() {
  // Stops at 0. A load followed by a store is not one atomic step, so this has to stay on the
  // thread that also does the counting up.
  int n = m_nResServers.load(std::memory_order_relaxed);
  if (n > 0) m_nResServers.store(n - 1, std::memory_order_relaxed);
}

void CLiveSession::AddBytesUploaded(uint32_t nBytes, bool bLan) {
  // The total includes the LAN bytes, which are counted a second time on their own. The total is
  // what the announces report.
  m_u64Uploaded.fetch_add(nBytes, std::memory_order_relaxed);
  if (bLan) m_u64UploadedLan.fetch_add(nBytes, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Incoming connections and negotiation

void CLiveSession::DoAcceptConn(_tagACCEPT_CONN_INFO& info) {
  ILiveEngineServices* e = GetEngineServices();
  uint32_t uid = 0, version = 0;
  bool bits[8] = {};
  // The peer id lies at bytes 60-79 of the handshake: past the record's 68-byte head, so it is
  // read from the copy of everything received.
  const bool whole = info.data.size() >= kHandshakeLen;
  const uint8_t* peerId = whole ? info.data.data() + kHandshakePeerIdOffset : nullptr;
  // A handshake that is too short leaves peerId null; the test order keeps it from CheckPeerId,
  // and UID 0 leads to the refusal below.
  if (!whole || !e->CheckPeerId(peerId, uid, version, bits)) uid = 0;
  CLivePeer* pPeer = nullptr;
  if (uid != 0 && GetSink() && GetState() == kLiveSessionRunning) {
    if (CLivePeer* existing = FindPeer(uid)) {
      // A peer still being connected from this side takes the incoming connection over. If it is
      // already connected, pPeer stays null and the second connection is closed.
      if (existing->GetState() < kLivePeerConnected) pPeer = existing;
    } else {
      sockaddr_in addr{};
      bool haveAddr = false;
      if (info.nSocket >= 0) {
        socklen_t len = sizeof addr;
        haveAddr = getpeername(info.nSocket, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
      } else if (info.pUdxConn) {
        sockaddr sa{};
        haveAddr = info.pUdxConn->GetRemoteAddr(sa) >= 0 && sa.sa_family == AF_INET;
        // Only the generic address struct is filled by the call; it is copied into the IPv4 form
        // to read address and port.
        std::memcpy(&addr, &sa, sizeof addr);
      }
      const uint32_t remoteIP = haveAddr ? ntohl(addr.sin_addr.s_addr) : 0;
      const uint16_t remotePort = haveAddr ? ntohs(addr.sin_port) : 0;
      const bool lan = remoteIP == e->GetExternalIP() || IsPrivateNetworkIPAddress(remoteIP);
      const int allowance = lan ? kLanAcceptAllowance : kWanAcceptAllowance;
      if (!IsFullConnections(allowance)) {
        pPeer = NewPeer();
        if (pPeer) {
          pPeer->SetIpPortInfo(0, remoteIP, remotePort, 0, 0);
          // Listed directly and not through DoConnect2Peer, because the connection already exists
          // and none must be started.
          m_vecPeers.push_back(pPeer);
        }
      }
    }
  }
  if (!pPeer) {
    CloseAcceptedConn(info, GetEngineServices());
    return;
  }
  pPeer->SetMayNegotiate(info.head[9] != 0);
  // The bytes already received are handed over before the socket or stream is attached, because
  // the peer cannot read them from there again. peerId points into the same data, so info has to
  // stay intact until SetPeerId is done.
  pPeer->AttachInitData(info.data.data(), static_cast<int>(info.data.size()));
  pPeer->SetPeerId(peerId);
  if (info.nSocket >= 0) {
    const int fd = info.nSocket;
    // Taken out of the record as ownership passes to the peer, so that cleaning up the record
    // later does not close a connection in use. The stream pointer is handled the same way below.
    info.nSocket = -1;
    pPeer->AttachMainSocket(fd);
  } else {
    IZrUdxConnect* c = info.pUdxConn;
    info.pUdxConn = nullptr;
    // Set before the stream is attached, so the peer knows the mode when the first data arrives.
    pPeer->SetUdxEncrypted(info.bUdxEncrypted);
    pPeer->AttachUdxConn(c);
  }
}

int CLiveSession::FillZrsPeerList(uint8_t* pBuffer, uint32_t nRequesterUID, const std::vector<uint32_t>& excluded,
                                  int nRequesterNat, int nMax) const {
  ILiveEngineServices* e = GetEngineServices();
  // Layout: a 4-byte big-endian count, then 36 bytes for each peer. The buffer must hold 4 + 36 *
  // nMax bytes; two peers take 76, with the second record at offset 40.
  int n = 0;
  for (const CLivePeer* p : m_vecPeers) {
    if (n >= nMax) break;
    if (p->GetUID() == nRequesterUID || p->GetExternalIP() == 0) continue;
    // A requester NAT type of 0 or less skips the check and lists peers of any type.
    if (nRequesterNat > 0 && !e->IsCanMakeUDPConnPeerNAT(p->GetNatType(), nRequesterNat)) continue;
    if (std::find(excluded.begin(), excluded.end(), p->GetUID()) != excluded.end()) continue;
    p->FillPeerAddr(pBuffer + 4 + 36 * n);
    ++n;
  }
  PutBE32(pBuffer, static_cast<uint32_t>(n));
  return n;
}

void CLiveSession::OnDownloadFileReq(const LIVE_DOWNLOAD_REQ& req) {
  if (!GetSink() || GetState() != kLiveSessionRunning) return;
  ILiveEngineServices* e = GetEngineServices();
  if (req.nUID == 0 || req.nUID == e->GetUID()) return;
  uint8_t list[4 + 36 * kMaxPeerListRecords];
  int listLen = 0;
  // This bit of the requester's peer id selects the answer that carries a peer list. Even an empty
  // list takes 4 bytes, so a nonzero listLen also tells the lambda which answer to send.
  if (req.peerId[15] & 0x20) {
    listLen = 4 + 36 * FillZrsPeerList(list, req.nUID, {}, static_cast<int>(req.nNatType), kMaxPeerListRecords);
  }
  auto answer = [&](uint32_t result) {
    if (listLen) e->DownloadFileRsp2(req, result, list, listLen);
    else e->DownloadFileRsp(req, result);
  };
  if (FindPeer(req.nUID)) {
    answer(9);
    return;
  }
  const int allowance = req.dwExternalIP == e->GetExternalIP() ? kLanAcceptAllowance : kWanAcceptAllowance;
  if (IsFullConnections(allowance)) {
    answer(4);
    return;
  }
  // An accepted request gets no answer from here; the connection attempt to the requester follows
  // instead.
  CLivePeer* p = NewPeer();
  if (!p) return;
  p->SetPeerId(req.peerId);
  p->SetIpPortInfo(static_cast<int>(req.nNatType), req.dwExternalIP, req.wExternalPort, req.dwLocalIP, req.wLocalPort);
  p->SetMayNegotiate(false);
  p->SetReconnectAllowed(req.bReconnectAllowed);
  p->SetNegotiationBarred(req.bNegotiationBarred);
  // Bounded by the field's size, so a field without a terminator is not read past its end.
  const bool udx = std::strncmp(req.szTransport, "udx", sizeof req.szTransport) == 0;
  if (udx) p->SetUdxMode(true);
  DoConnect2Peer(p, true, udx ? "udx" : nullptr);
}

void CLiveSession::OnDownloadFileRsp(uint32_t nUID, uint32_t /*nResult*/) {
  // The result code is not looked at: an answer of any kind ends the attempt to this peer.
  if (CLivePeer* p = FindPeer(nUID)) DestroyPeerDelay(p);
}

void CLiveSession::OnTcpSynConnect(CLivePeer* pPeer, intptr_t nFlag) {
  const bool listed = std::find(m_vecPeers.begin(), m_vecPeers.end(), pPeer) != m_vecPeers.end();
  // The pointer is used only after it was found in the list, since the peer may have gone while
  // the message was waiting.
  if (GetState() == kLiveSessionRunning && listed && pPeer->GetState() <= kLivePeerConnecting) {
    pPeer->SetState(kLivePeerIdle);
    if (nFlag == 0) pPeer->MakeConnection2Peer("tcp", false);
    return;
  }
  // The peer is no longer waiting for this turn, so the engine is told that the attempt is over.
  GetEngineServices()->TcpConnectionFinish(pPeer);
}

// ---------------------------------------------------------------------------------------------
// Per-second upkeep

void CLiveSession::UpdateFlow() {
  if (!GetSink() || GetState() != kLiveSessionRunning) return;
  ILiveEngineServices* e = GetEngineServices();
  uint32_t down = 0, up = 0, lastIn = 0;
  int tcp = 0, udx = 0, relay = 0, connected = 0;
  // Remains the stored value when no peer reports a round-trip time.
  int minRtt = kStartRtt;
  // Destruction changes the list: walk a snapshot, each peer held for the step.
  std::vector<CLivePeer*> peers = m_vecPeers;
  for (CLivePeer* p : peers) p->AddRef();
  for (CLivePeer* p : peers) {
    if (p->GetState() >= kLivePeerDestroyPending) continue;
    if (p->IsAuthenticated()) {
      const uint32_t in = p->GetAvgBpsIn(), out = p->GetAvgBpsOut();
      p->UpdateFlow();
      ++connected;
      if (p->IsTcpConnect()) ++tcp;
      else ++udx;
      if (p->IsSourceOrSuperNodePeerType()) ++relay;
      int rtt1 = 0, rtt2 = 0;
      if (p->GetUdxConnRTT(rtt1, rtt2)) {
        if (rtt1 > 0) e->NoteUdxRtt(rtt1, static_cast<uint32_t>(m_u64Tick));
        if (rtt2 > 0) minRtt = std::min(minRtt, rtt2);
      }
      uint32_t& slow = m_mapSlowSeconds[p];
      // Rates are bytes per second well below 2^31 each: the sum cannot wrap.
      if (in + out < kSlowPeerBps) {
        // Counts slow seconds in a row: the peer goes when the count first exceeds
        // kSlowPeerSeconds, and one faster second sets it back to 0.
        if (++slow > kSlowPeerSeconds) {
          DestroyPeerDelay(p);
          continue;
        }
      } else {
        slow = 0;
      }
      lastIn += p->GetLastBpsIn();
      down += in;
      up += out;
    } else if (p->GetState() <= kLivePeerConnecting && m_u64Tick - p->GetAttemptTick() >= kConnectAttemptMs) {
      // An attempt that has not connected within kConnectAttemptMs is given up, which lets
      // KillPeer fill the place.
      DestroyPeerDelay(p);
    }
  }
  for (CLivePeer* p : peers) p->Release();
  if (m_bSource && m_pRtmpClient) {
    m_pRtmpClient->UpdateFlow();
    // The source's input counts towards the reported rate but not towards lastIn, which covers the
    // peers alone.
    down += m_pRtmpClient->GetInBps();
  }
  m_nSecondRecvBytes = lastIn;
  m_nDownRate.store(down, std::memory_order_relaxed);
  m_nUpRate.store(up, std::memory_order_relaxed);
  m_nTcpPeers.store(tcp, std::memory_order_relaxed);
  m_nUdxPeers.store(udx, std::memory_order_relaxed);
  m_nRelayPeers.store(relay, std::memory_order_relaxed);
  m_nConnected.store(connected, std::memory_order_relaxed);
  m_nMinRtt.store(minRtt, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Fetch tasks

_stREQ_BLOCK_INFO* CLiveSession::FindTask(uint64_t id) {
  auto it = m_mapReqBlocks.find(id);
  // The pointer stays good until the entry is erased, so it must not be kept across a discard or
  // the end of WritePieceData.
  return it == m_mapReqBlocks.end() ? nullptr : &it->second;
}

void CLiveSession::GetReqBlockTask() {
  const int have = static_cast<int>(m_mapReqBlocks.size());
  if (have >= kMaxReqBlockTasks) return;
  if (have == 0) {
    m_store.GetReqBlockTask(m_mapReqBlocks, 0, kMaxReqBlockTasks);
  } else {
    // Continues after the highest block already being fetched: with tasks 10 to 14 and a limit of
    // 20, up to 15 more are asked for from block 15 on.
    m_store.GetReqBlockTask(m_mapReqBlocks, m_mapReqBlocks.rbegin()->first + 1, kMaxReqBlockTasks - have);
  }
}

int CLiveSession::WritePieceData(uint64_t id, uint16_t nPiece, const uint8_t* pData, uint32_t nLen) {
  _stREQ_BLOCK_INFO* task = FindTask(id);
  if (!task || !task->pPieceStates || !task->pBlock || !pData) return 0;
  const uint32_t pieceSize = m_store.GetPieceSize();
  if (pieceSize == 0) return 0;
  CLiveBlock& block = *task->pBlock;
  int handled = 0;
  uint32_t piece = nPiece;
  // The data may span several pieces, starting at nPiece. With 1000-byte pieces, 2500 bytes from
  // piece 3 fill 3 and 4, and the last 500 complete piece 5 only if it is the block's final piece
  // and no longer than that.
  while (nLen > 0) {
    if (piece >= task->nPieceCount) break;
    const uint32_t take = std::min(nLen, pieceSize);
    _stPieceState& st = task->pPieceStates[piece];
    if (st.nState != kLivePieceReceived) {
      const bool last = piece + 1 == task->nPieceCount;
      // The final piece of a block may be shorter than the others.
      const uint32_t need = last ? task->nLastPieceSize : pieceSize;
      // piece < piece count <= 4096 and piece size <= 64 KiB: the offset fits 32 bits.
      const uint32_t offset = piece * pieceSize;
      // Too little data does not complete a piece, and nothing is written past the end of the
      // block.
      if (take >= need && offset + need <= block.Length()) {
        std::memcpy(block.Data() + offset, pData, need);
        st.nState = kLivePieceReceived;
        ++task->nRecvCount;
      }
      // The arrival answers one of the requests out for this piece, so one is taken off both the
      // piece's count and the task's.
      if (st.nMyRequests > 0) {
        --st.nMyRequests;
        if (task->nOutstanding > 0) --task->nOutstanding;
      }
      if (st.nMyRequests > 0) {
        // The piece is here: what is still out for it elsewhere is called back.
        BroadcastCancelMyReqyest(id, static_cast<uint16_t>(piece));
        // The smaller of the two is subtracted, so the unsigned count cannot wrap below 0.
        task->nOutstanding -= std::min<uint32_t>(task->nOutstanding, st.nMyRequests);
        st.nMyRequests = 0;
      }
      if (st.nState == kLivePieceReceived) ++handled;
    }
    nLen -= take;
    pData += take;
    ++piece;
  }
  if (task->nRecvCount >= task->nPieceCount) {
    // Read before the block is handed to the store and the task erased; neither block nor task may
    // be used after that.
    const uint32_t len = block.Length();
    const bool key = block.IsKeyFrame();
    m_store.FinishReqBlock(id, task);
    m_mapReqBlocks.erase(id);
    // Sent after the store has the block, so a peer that asks for it straight away can be served.
    BroadcastHave(id, len, key);
  }
  return handled;
}

void CLiveSession::ReleaseMyRequestRef(uint64_t id, uint16_t nPiece) {
  _stREQ_BLOCK_INFO* task = FindTask(id);
  if (!task || !task->pPieceStates || nPiece >= task->nPieceCount) return;
  _stPieceState& st = task->pPieceStates[nPiece];
  // The counts of a received piece are settled by WritePieceData; lowering them here too, for a
  // cancelled request, would count it twice.
  if (st.nState == kLivePieceReceived || st.nMyRequests == 0) return;
  --st.nMyRequests;
  if (task->nOutstanding > 0) --task->nOutstanding;
  // No request is left anywhere, so the piece may be asked for again.
  if (st.nMyRequests == 0) st.nState = kLivePieceNotRequested;
}

void CLiveSession::ReleaseAllReqBlocks() {
  // The blocks go back to the store first; clearing the map alone would only drop the entries.
  for (auto& [id, task] : m_mapReqBlocks) m_store.ReleaseReqBlock(&task);
  m_mapReqBlocks.clear();
}

void CLiveSession::DiscardOldReqBlockTask(uint64_t llLimit) {
  bool removed = false;
  for (auto it = m_mapReqBlocks.begin(); it != m_mapReqBlocks.end() && it->first < llLimit;) {
    // The metadata and header blocks are kept whatever the limit, though their ids lie below it.
    // With tasks 10, 11 and 14 and a limit of 12, tasks 10 and 11 go and 14 stays.
    if (it->first == CRtmpBuffers::kMetaDataBlockId || it->first == CRtmpBuffers::kHeaderBlockId) {
      ++it;
      continue;
    }
    m_store.ReleaseReqBlock(&it->second);
    it = m_mapReqBlocks.erase(it);
    removed = true;
  }
  if (!removed) return;
  // Requests still out for the dropped blocks are withdrawn at the peers as well.
  for (CLivePeer* p : m_vecPeers) p->DiscardMyRequest(llLimit, true);
}

void CLiveSession::CheckReqBlockTask() {
  // Steps in only when little arrived from peers in the last second and some ordinary block has
  // had no request out for longer than kWatchdogStallSeconds, which suggests that the peers no
  // longer offer it.
  if (m_mapReqBlocks.empty() || m_nSecondRecvBytes > kWatchdogBytes) return;
  const bool stalled = std::any_of(m_mapReqBlocks.begin(), m_mapReqBlocks.end(), [this](const auto& kv) {
    return kv.first != CRtmpBuffers::kMetaDataBlockId && kv.first != CRtmpBuffers::kHeaderBlockId &&
           kv.second.nOutstanding == 0 && m_nTime - kv.second.dwCreated > kWatchdogStallSeconds;
  });
  if (!stalled) return;
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const CLivePeer* p : m_vecPeers) {
    if (!p->IsAuthenticated()) continue;
    const uint64_t base = p->GetPeerBaseIndex();
    // A peer with base 0 is left out; it would drag the lower end down to 0.
    if (base == 0) continue;
    lo = std::min(lo, base);
    hi = std::max(hi, base);
  }
  if (hi == 0) return;
  // lo <= hi: the midpoint neither overflows nor leaves the range.
  const uint64_t mid = lo + (hi - lo) / 2;
  DiscardOldReqBlockTask(mid);
  // Asks for at least one block even when the remaining tasks fill the limit, so the watchdog
  // always makes an attempt to move on.
  const int freePlaces = std::max(1, kMaxReqBlockTasks - static_cast<int>(m_mapReqBlocks.size()));
  m_store.GetReqBlockTask(m_mapReqBlocks, mid, freePlaces);
}
