// The engine's work thread.
#include "engine/runtime/WorkThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "crypto/MD5Wrapper.h"
#include "engine/ILiveManager.h"
#include "engine/ITransmitLayerSink.h"
#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/core/EngineTime.h"
#include "engine/core/SysMsgRecorder.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/runtime/TransmitLayerApp.h"
#include "engine/runtime/UdpRecvThread.h"
#include "port/HostInfo.h"
#include "port/PortSocket.h"
#include "port/PortSimTime.h"
#include "port/PortTick.h"
#include "port/PortUtil.h"
#include "port/WireCursor.h"

namespace {

constexpr int kRandomPortLo = 4000;
constexpr int kRandomPortHi = 40000;
// After this many failed attempts in a row the listener loop slows down.
constexpr int kFastBindAttempts = 100;

// Whether ip (host order) is still an address of this host: a datagram socket can bind to it.
// When that cannot be told (no socket to try with), the address is taken as local.
bool IsHostAddress(uint32_t ip) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return true;
  sockaddr_in a = PortMakeAddr(ip, 0);
  const bool local = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno != EADDRNOTAVAIL;
  ::close(fd);
  return local;
}

}  // namespace

CWorkThread::CWorkThread(CEngineContext& ctx) : m_ctx(ctx) {
  m_ctx.m_bHaveTrackerList.store(false);
  m_ctx.m_pWorkThread.store(this);
  m_bSelfDelete = true;
  CreateThread();
}

CWorkThread::~CWorkThread() {
  // The wake lock guards waking the work thread against its end (it deletes itself).
  std::lock_guard<std::mutex> g(m_ctx.m_wakeLock);
  CWorkThread* self = this;
  m_ctx.m_pWorkThread.compare_exchange_strong(self, nullptr);
}

void WakeWorkThread(CEngineContext& ctx) {
  std::lock_guard<std::mutex> g(ctx.m_wakeLock);
  if (CWorkThread* w = ctx.m_pWorkThread.load()) w->Wake();
}

int CWorkThread::TurnWaitMs(uint64_t tick) {
  // Links being served (tracker TCP links, handshakes, silent-link sweeps, the RTMP server's
  // players) and the first second keep the short turn.
  if (tick - m_u64RunTick < kStartUpShortTurnsMs || HoldsLinkSocket()) return kPortShortTurnMs;
  const ENGINE_SERVICES& svc = m_ctx.Services();
  // Each timer of the turn says when it is next due, second-based ones at the first second
  // their test passes; messages and hand-overs from other threads wake the thread.
  uint64_t due = m_u64LastFlowTick + kFlowRenewMs;
  due = std::min(due, EngineSecondTick(m_nLastTrackerQuery.load() + kTrackerListRenewSec + 1));
  if (ITrackerSession* t = m_ctx.GetPublishedTrackerSession()) due = std::min(due, t->GetNextDueTick(tick));
  due = std::min(due, svc.pNatTest->GetNextDueTick(tick));
  due = std::min(due, svc.pTransport->GetNextDueTick(tick));
  due = std::min(due, svc.pWork->GetNextDueTick(tick));
  due = std::min(due, m_ctx.LiveManager()->GetNextDueTick(tick));
  return PortWaitUntilTick(due, GetTickCount64(), kLongestWaitMs);
}

bool CWorkThread::IsHaveTrackerList() const { return m_ctx.m_bHaveTrackerList.load(); }

int CWorkThread::GetLogonTrackerAddr(const char* peerId20, std::string& out, int) {
  const auto& list = m_vecLists[2];
  if (list.empty() || !peerId20) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(peerId20);
  uint32_t sum = 0;  // sum of five little-endian words, modulo 2^32
  for (int i = 0; i < 5; ++i) sum += GetLE32(p + 4 * i);
  out = list[sum % list.size()];
  return 1;
}

int CWorkThread::GetAnnounceTrackerAddr(const char* hash20, std::string& out, int) {
  const auto& list = m_vecLists[2];
  if (list.empty() || !hash20) return 0;
  out = list[static_cast<unsigned char>(hash20[0]) % list.size()];
  return 1;
}

void CWorkThread::CloseListenSocket() {
  if (m_pTcpListener) {
    m_pTcpListener->Close();
    delete m_pTcpListener;
    m_pTcpListener = nullptr;
  }
  const int fd = m_nUdpSocket.exchange(-1);
  if (fd >= 0) ::close(fd);
}

int CWorkThread::CreateListenSocket() {
  CloseListenSocket();
  // Listeners stay on the configured address while it is one of this host's: a taken port is
  // replaced by another. Once the address has gone they listen on every address.
  uint32_t bindIp = m_ctx.m_dwBindIP.load();
  uint16_t port = m_ctx.m_wBindPort.load();
  if (port == 0) {
    port = static_cast<uint16_t>(GetRandomNum(kRandomPortLo, kRandomPortHi));
    m_ctx.m_wBindPort.store(port);
  }
  m_ctx.m_wLocalPort.store(port);
  if (m_ctx.OnDatagramNet()) {
    // No socket of the host: the UDP endpoint is the receive thread's on the engine's network,
    // and there is no TCP listener.
    m_ctx.m_dwLocalIP.store(bindIp);
    m_nListenTime = EngineNow();
    return 0;
  }

  int udp = -1;
  int tcp = -1;
  int attempts = 0;
  while (!IsQuitting()) {
    sockaddr_in addr = PortMakeAddr(bindIp, port);
    udp = CPortSocket::CreateUdpListenSocket(reinterpret_cast<sockaddr*>(&addr), 0);
    if (udp >= 0) {
      tcp = CPortSocket::CreateTcpListenSocket(reinterpret_cast<sockaddr*>(&addr));
      if (tcp >= 0) break;
      ::close(udp);
      udp = -1;
    }
    if (bindIp != 0 && !IsHostAddress(bindIp)) {
      std::fprintf(stderr, "work thread: the bind address %u.%u.%u.%u is gone, listening on every address\n",
                   bindIp >> 24, (bindIp >> 16) & 255, (bindIp >> 8) & 255, bindIp & 255);
      bindIp = 0;
      m_ctx.m_dwBindIP.store(0);
    }
    if (++attempts == kFastBindAttempts) {
      std::fprintf(stderr, "work thread: no free port for the listeners after %d attempts, still trying\n", attempts);
    }
    if (attempts >= kFastBindAttempts) Sleep(100);
    port = static_cast<uint16_t>(GetRandomNum(kRandomPortLo, kRandomPortHi));
    m_ctx.m_wLocalPort.store(port);
  }
  if (udp < 0 || tcp < 0) return -1;

  CPortSocket::SetSigPipeDisable(udp, true);
  CPortSocket::SetSigPipeDisable(tcp, true);
  sockaddr_in self{};
  socklen_t len = sizeof(self);
  if (getsockname(udp, reinterpret_cast<sockaddr*>(&self), &len) == 0) {
    m_ctx.m_dwLocalIP.store(ntohl(self.sin_addr.s_addr));
    m_ctx.m_wLocalPort.store(ntohs(self.sin_port));
  }
  m_nUdpSocket.store(udp);
  m_pTcpListener = m_ctx.Services().pWork->CreateTcpListener();
  if (m_pTcpListener) {
    m_pTcpListener->Attach(tcp, true);
  } else {
    ::close(tcp);
  }
  m_nListenTime = EngineNow();
  return 0;
}

int CWorkThread::init() {
  if (CPortThread::init() != 0) return -1;
  const ENGINE_SERVICES& svc = m_ctx.Services();
  if (CreateListenSocket() != 0) return -1;

  unsigned short rtmpPort = m_ctx.m_wRtmpPort.load();
  const uint32_t bindIp = m_ctx.m_dwBindIP.load();
  m_ctx.LiveManager()->init(rtmpPort, bindIp != 0, bindIp);
  m_ctx.m_wRtmpPort.store(rtmpPort);

  svc.pTransport->LoadUdx();
  if (m_ctx.OnDatagramNet())
    svc.pTransport->AttachDatagramNet(m_ctx.m_pDatagramNet, PortMakeAddr(bindIp, m_ctx.m_wLocalPort.load()));
  else
    svc.pTransport->AttachSocket(m_nUdpSocket.load());

  std::string firstIp, allIps, firstMac, allMacs;
  GetLocalIPAddresses(firstIp, allIps);
  GetMacAddress(firstMac, allMacs);
  if (m_ctx.m_dwLocalIP.load() == 0 && !firstIp.empty()) {
    in_addr a{};
    if (inet_pton(AF_INET, firstIp.c_str(), &a) == 1) m_ctx.m_dwLocalIP.store(ntohl(a.s_addr));
  }

  if (m_ctx.m_dwUID.load() == 0) {
    const int64_t now = static_cast<int64_t>(time(nullptr));
    m_ctx.m_llInstallTime.store(now);
    const uint32_t uid = RegNewUID(firstMac.c_str(), allMacs.c_str());
    m_ctx.m_dwUID.store(uid);
    // Written even when the registration failed, so the next start registers again.
    if (!WriteProfileIdentity(m_ctx.m_strConfigDir, uid, now)) {
      std::fprintf(stderr, "work thread: cannot write %s\n", kProfileCfg);
    }
    m_ctx.RebuildPeerId(false);
  }
  m_ctx.m_ideaUID.SetKeyByUIDAndPwd(m_ctx.m_dwUID.load(), m_ctx.GetHandshakePassword());

  if (!svc.pHashLibrary->Open(m_ctx.m_strConfigDir))
    std::fprintf(stderr, "work thread: cannot open the hash library in %s\n", m_ctx.m_strConfigDir.c_str());
  m_ctx.SysMsgs().SetConfigDir(m_ctx.m_strConfigDir);
  m_ctx.SysMsgs().LoadRecord();

  if (!m_ctx.GetPublishedTrackerSession() && svc.pfnCreateTrackerSession)
    m_ctx.PublishTrackerSession(svc.pfnCreateTrackerSession(m_ctx));
  CUdpRecvThread::Start(m_ctx, m_nUdpSocket.load());
  return 0;
}

void CWorkThread::QueryTrackerList(long now) {
  if (GetTrackerAddrList()) {
    m_nLastTrackerQuery.store(now);
  } else {
    m_nLastTrackerQuery.store(now - (kTrackerListRenewSec - kTrackerListRetrySec));
  }
}

int CWorkThread::run() {
  // A seed of this process's own, so engines started in the same second draw apart (in virtual
  // time a fixed one: the draws repeat from run to run).
  SeedRandomGenerator();
  QueryTrackerList(EngineNow());
  m_u64LastFlowTick = GetTickCount64();
  m_u64RunTick = m_u64LastFlowTick;
  const ENGINE_SERVICES& svc = m_ctx.Services();
  while (!IsQuitting()) {
    const long now = EngineNow();
    if (ITrackerSession* t = m_ctx.GetPublishedTrackerSession()) t->RunCallBack(now);
    if (now - m_nLastTrackerQuery.load() > kTrackerListRenewSec) QueryTrackerList(now);
    svc.pNatTest->RunCallBack(now);
    svc.pWork->CheckTcpPackets();
    svc.pTransport->ProcessReqTaskFromMainThread();
    ProcessThreadMsg(kAllMessages);
    const uint64_t tick = GetTickCount64();
    if (tick - m_u64LastFlowTick >= kFlowRenewMs) {
      m_u64LastFlowTick = tick;
      m_ctx.App().UpdateGlobalFlow();
      m_nFlowRenewals.fetch_add(1);
    }
    m_ctx.LiveManager()->RunCallBack(now, tick);
    ProcessSocketEventCallBack(static_cast<unsigned>(TurnWaitMs(tick)));
    m_u64Turns.fetch_add(1);
  }
  svc.pNatTest->EndTest();
  m_ctx.LiveManager()->deinit();
  if (ITrackerSession* t = m_ctx.GetPublishedTrackerSession()) t->Logout();
  return 0;
}

int CWorkThread::deinit() {
  const ENGINE_SERVICES& svc = m_ctx.Services();
  svc.pWork->DestroyMseHandshakes();
  CUdpRecvThread::Stop(m_ctx);
  m_ctx.Films().DestroyAllFileSessionMgrThread();
  delete m_ctx.PublishTrackerSession(nullptr);
  svc.pHashLibrary->Close();
  svc.pTransport->DestroyUdx();
  CloseListenSocket();
  m_ctx.SysMsgs().SaveRecord();
  DiscardQueuedMessages();
  return CPortThread::deinit();
}

int CWorkThread::GetTrackerAddrList() {
  TRACKER_LIST_RESULT r;
  if (!m_ctx.Services().pQuery->GetTrackerList(&m_bQuit, r)) return 0;
  ITrackerSession* tracker = m_ctx.GetPublishedTrackerSession();
  if (tracker && r.bOverUdp) tracker->AddUdpPacketsReceived(1);
  m_ctx.m_dwExternalIP.store(r.dwExternalIP);
  m_ctx.m_wExternalPort.store(m_ctx.m_wLocalPort.load());
  m_ctx.m_nNatType.store(
      m_ctx.Services().pNatTest->StartStunCheck(r.dwExternalIP, r.wExternalPort, m_ctx.m_dwLocalIP.load()));
  for (int i = 0; i < 3; ++i) ParseString2List(r.strLists[i].c_str(), m_vecLists[i], "|");
  m_nReplyNumber = r.nNumber;
  m_nLastTrackerQuery.store(EngineNow());
  m_ctx.m_bHaveTrackerList.store(!m_vecLists[0].empty());
  if (tracker) tracker->Login();
  if (m_ctx.m_bHaveTrackerList.load()) m_ctx.Films().OnlineNotify2FileSessions();
  return 1;
}

uint32_t CWorkThread::RegNewUID(const char* firstMac, const char* allMacs) {
  const std::string mac = firstMac ? firstMac : "";
  const std::string md5Text = CMD5Wrapper::GetMD5(mac.data(), mac.size());
  uint32_t externalIp = 0;
  const uint32_t uid =
      m_ctx.Services().pQuery->RegisterNewUID(&m_bQuit, md5Text.c_str(), allMacs ? allMacs : "", externalIp);
  if (externalIp != 0) m_ctx.m_dwExternalIP.store(externalIp);
  return uid;
}

void CWorkThread::RestartListeners() {
  // An endpoint on the engine's own network has no socket to replace.
  if (m_ctx.OnDatagramNet()) return;
  // The receive thread moves to the new socket with the listeners. The old UDP descriptor stays
  // open meanwhile: the transport keeps sending through it until the new socket replaces it.
  CUdpRecvThread::Stop(m_ctx);
  const int oldUdp = m_nUdpSocket.exchange(-1);
  if (CreateListenSocket() != 0) {
    // Asked to quit: the old socket is closed with the listeners.
    if (oldUdp >= 0) ::close(oldUdp);
    return;
  }
  if (oldUdp >= 0) {
    // The new socket takes over the old descriptor's number in one step, so whoever holds that
    // number (the transport, a send under way) reaches an open socket at every moment.
    const int fresh = m_nUdpSocket.load();
    if (::dup2(fresh, oldUdp) == oldUdp) {
      ::close(fresh);
      m_nUdpSocket.store(oldUdp);
    } else {
      std::fprintf(stderr, "work thread: cannot hand the new UDP socket over: %s\n", std::strerror(errno));
      m_ctx.Services().pTransport->AttachSocket(fresh);
      ::close(oldUdp);
    }
  }
  m_ctx.Services().pTransport->AttachSocket(m_nUdpSocket.load());
  CUdpRecvThread::Start(m_ctx, m_nUdpSocket.load());
  if (IsHaveTrackerList()) m_ctx.Films().OnlineNotify2FileSessions();
}

void CWorkThread::HandleQueryMessage(tagPortThreadMsg& msg) {
  IEngineQueryService* q = m_ctx.Services().pQuery;
  ITransmitLayerSink* sink = m_ctx.m_pSink.load();
  // Only the low 32 bits of the size travel; the query takes them sign-extended.
  const uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(msg.lParam)));
  switch (msg.nMsgID) {
    case WORK_MSG_TRANSLATE_NAME: {
      const auto texts = TakeOwnedMsg<QUERY_TEXTS_PAYLOAD>(msg);
      if (!texts) break;
      const char* hash = texts->strHash.c_str();
      QUERY_FILE_RESULT r;
      if (q->TranslateFileName(&m_bQuit, size, hash, r) > 0 && sink) {
        sink->OnTranslateFileName(hash, r.strLink.c_str(), r.dwNumbers[0], r.dwNumbers[1], r.dwNumbers[2],
                                  r.strName.c_str());
      }
      break;
    }
    case WORK_MSG_TRANSLATE_NEXT:
    case WORK_MSG_TRANSLATE_BACK: {
      const auto texts = TakeOwnedMsg<QUERY_TEXTS_PAYLOAD>(msg);
      if (!texts) break;
      const char* hash = texts->strHash.c_str();
      const char* name = texts->strName.c_str();
      QUERY_FILE_RESULT r;
      const bool next = msg.nMsgID == WORK_MSG_TRANSLATE_NEXT;
      const int res = next ? q->TranslateNextFileUrl(&m_bQuit, size, hash, name, r)
                           : q->TranslateBackFileUrl(&m_bQuit, size, hash, name, r);
      if (res > 0 && sink && !r.strLink.empty()) {
        if (next) {
          sink->OnTranslateNextFileUrl(hash, r.strLink.c_str(), r.dwNumbers[0], r.dwNumbers[1], r.dwNumbers[2],
                                       r.strName.c_str());
        } else {
          sink->OnTranslateBackFileUrl(hash, r.strLink.c_str(), r.dwNumbers[0], r.dwNumbers[1], r.dwNumbers[2],
                                       r.strName.c_str());
        }
      }
      break;
    }
    case WORK_MSG_POP_URL: {
      QUERY_POP_RESULT r;
      if (q->GetAllInOnePopUrl(&m_bQuit, static_cast<int>(msg.wParam), msg.lParam != 0, msg.pTarget != 0, r) > 0 &&
          sink) {
        sink->OnAllInOnePopUrl(r.strAddress.c_str(), r.nValues[0], r.nValues[1], r.nValues[2]);
      }
      break;
    }
    default: break;
  }
}

void CWorkThread::DiscardQueuedMessages() {
  std::vector<tagPortThreadMsg> left;
  while (GetThreadMsg(left, kAllMessages) > 0) {
    for (auto& msg : left)
      if (msg.IsCheckValid()) DropOwnedMsg(msg);
    left.clear();
  }
}

int CWorkThread::OnThreadMsg(tagPortThreadMsg& msg) {
  const int r = CPortThread::OnThreadMsg(msg);
  if (r < 0) return r;
  switch (msg.nMsgID) {
    case WORK_MSG_TRANSLATE_NAME:
    case WORK_MSG_TRANSLATE_NEXT:
    case WORK_MSG_TRANSLATE_BACK:
    case WORK_MSG_POP_URL: HandleQueryMessage(msg); break;
    case WORK_MSG_UDP_NOTCONN:
      if (EngineNow() - m_nListenTime >= kRelistenMinSec) RestartListeners();
      break;
    case WORK_MSG_NAT_RESULT: {
      IEngineNatTest* nat = m_ctx.Services().pNatTest;
      if (!nat->IsCurrentTest(msg.wParam)) break;
      if (msg.lParam != 0 && msg.lParam != m_ctx.m_nNatType.load()) {
        m_ctx.m_nNatType.store(static_cast<int32_t>(msg.lParam));
      }
      nat->EndTest();
      break;
    }
    default: break;
  }
  DropOwnedMsg(msg);
  return 0;
}
