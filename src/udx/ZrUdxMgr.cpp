#include "udx/ZrUdxMgr.h"

#include <algorithm>
#include <cstring>

#include "port/PortSimTime.h"
#include "port/PortTick.h"
#include "udx/UdxAssert.h"
#include "udx/UdxBuff.h"
#include "udx/UdxGlobals.h"
#include "udx/ZrUdxLink.h"

IZrUdxMgr* CreateUdxObject(IZrUdxMgrSink* sink) {
  GlobalAddRef();
  CZrUdxMgr* mgr = new CZrUdxMgr();
  mgr->SetSink(sink);
  return mgr;
}

namespace {

// In virtual time a manager's draws repeat from run to run: managers take seeds in the order they
// are made.
uint32_t ManagerSeed() {
  if (const uint64_t n = PortSimNextSeed()) return 0x9E3779B9u * static_cast<uint32_t>(n);
  return std::random_device{}();
}

}  // namespace

CZrUdxMgr::CZrUdxMgr() : m_rng(ManagerSeed()) {
  m_lockTable.EnableLock(true);
  m_lockSilent.EnableLock(true);
}

CZrUdxMgr::~CZrUdxMgr() = default;

IRef* CZrUdxMgr::CreateInstance() {
  CZrUdxLink* pRet = new CZrUdxLink(this);
  UDX_ASSERT(pRet);
  return pRet;
}

// ---------------------------------------------------------------- IZrUdxMgr

void CZrUdxMgr::FiledStreams(std::vector<CZrUdxConnect*>& out) {
  CAutoPortFlexLock_PTR guard(&m_lockTable);
  for (auto& kv : m_table) {
    kv.second->AddRef();
    out.push_back(kv.second);
  }
}

void CZrUdxMgr::Destroy(bool bCloseSocket) {
  SetSink(nullptr);
  std::vector<CZrUdxConnect*> streams;
  FiledStreams(streams);
  for (CZrUdxConnect* c : streams) {
    c->UdxClose();
    c->Release();
  }
  GetLocalUdp().SetCloseOnClose(bCloseSocket);
  Close();
  // Table entries go without callbacks; streams the application still holds become inert and
  // free themselves when it destroys them.
  std::map<StreamKey, CZrUdxConnect*> table;
  std::unordered_set<CZrUdxConnect*> live;
  {
    CAutoPortFlexLock_PTR guard(&m_lockTable);
    table.swap(m_table);
    live.swap(m_live);
  }
  for (auto& kv : table) kv.second->Release();
  for (CZrUdxConnect* c : live) {
    c->Orphan();
    c->SetRefPool(nullptr);
  }
  {
    CAutoPortFlexLock_PTR guard(&m_lockSilent);
    for (Silent& s : m_silent) s.connect->Release();
    m_silent.clear();
  }
  delete this;
  GlobalRelease();
}

void CZrUdxMgr::OnUdpReceive(const char* data, int len, bool, unsigned long long, const sockaddr* from) {
  if (from == nullptr || from->sa_family != AF_INET) return;
  QueueDatagram(*reinterpret_cast<const sockaddr_in*>(from), reinterpret_cast<const uint8_t*>(data), len);
  PostIORequst(true, false);
}

void CZrUdxMgr::OnUdpReceive(const UdxRecvDatagram* datagrams, int count) {
  if (datagrams == nullptr || count <= 0) return;
  QueueDatagrams(datagrams, count);
  PostIORequst(true, false);
}

void CZrUdxMgr::SetUploadSpeed(int kilobytesPerSecond) {
  // Kept within what an unsigned of bytes per second holds.
  const int64_t k = std::clamp<int64_t>(kilobytesPerSecond, 0, 4000000);
  GetStreamControl()->SetUpLoadSpeed(static_cast<unsigned>(k * 1024));
}

void CZrUdxMgr::SetDownloadSpeed(int kilobytesPerSecond) {
  const int64_t k = std::clamp<int64_t>(kilobytesPerSecond, 0, 4000000);
  GetStreamControl()->SetDownloadSpeed(static_cast<unsigned>(k * 1024));
}

IZrUdxConnect* CZrUdxMgr::CreateConnect(IZrUdxConnectSink* sink, bool encrypt) {
  CZrUdxConnect* pNewConnect = NewConnect(sink, encrypt);
  UDX_ASSERT(pNewConnect);
  return pNewConnect;
}

CZrUdxConnect* CZrUdxMgr::NewConnect(IZrUdxConnectSink* sink, bool encrypt) {
  CZrUdxConnect* c = static_cast<CZrUdxConnect*>(m_connectPool.GetNewRef());
  c->SetServer(this, encrypt);
  if (sink) c->SetSink(sink);
  CAutoPortFlexLock_PTR guard(&m_lockTable);
  m_live.insert(c);
  return c;
}

void CZrUdxMgr::SetGlobalControlMethod(int method) {
  m_nGlobalMethod.store(method, std::memory_order_relaxed);
  if (method != -1) return;
  std::vector<CZrUdxConnect*> streams;
  FiledStreams(streams);
  for (CZrUdxConnect* c : streams) {
    c->RestoreControlMethod();
    c->Release();
  }
}

void CZrUdxMgr::AddUdxPacketPool(std::vector<IUdxPacket*>& packets) {
  for (IUdxPacket* p : packets)
    if (p) static_cast<CUdxBuff*>(p)->Release();
}

// ---------------------------------------------------------------- stream table

int CZrUdxMgr::GetNewStreamID(uint64_t key) {
  CAutoPortFlexLock_PTR guard(&m_lockTable);
  // A random start (the manager's own generator), then the first free identifier from there:
  // bounded by the 4095 identifiers even when every one is taken.
  const int start = static_cast<int>(m_rng() % kStreamIds);
  auto it = m_table.lower_bound({key, start});
  int id = start;
  for (int k = 0; k < kStreamIds; ++k) {
    if (it == m_table.end() || it->first.key != key || it->first.id != id) return id;
    ++it;
    if (++id == kStreamIds) {
      id = 0;
      it = m_table.lower_bound({key, 0});
    }
  }
  return -1;
}

void CZrUdxMgr::AddVirtualConnect(uint64_t key, int id, CZrUdxConnect* connect) {
  connect->AddRef();
  CZrUdxConnect* old = nullptr;
  {
    CAutoPortFlexLock_PTR guard(&m_lockTable);
    auto [it, made] = m_table.try_emplace({key, id}, connect);
    if (!made) {
      old = it->second;
      it->second = connect;
    }
  }
  if (old) old->Release();
}

CZrUdxConnect* CZrUdxMgr::GetVirtualConnect(uint64_t key, int id) {
  CAutoPortFlexLock_PTR guard(&m_lockTable);
  auto it = m_table.find({key, id});
  if (it == m_table.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

bool CZrUdxMgr::RemoveVirtualConnect(uint64_t key, int id) {
  CZrUdxConnect* c = nullptr;
  {
    CAutoPortFlexLock_PTR guard(&m_lockTable);
    auto it = m_table.find({key, id});
    if (it == m_table.end()) return false;
    c = it->second;
    m_table.erase(it);
  }
  c->Release();
  return true;
}

int CZrUdxMgr::GetStreamCount() {
  CAutoPortFlexLock_PTR guard(&m_lockTable);
  return static_cast<int>(m_table.size());
}

int CZrUdxMgr::GetAcceptedStreamCount(uint64_t key) {
  CAutoPortFlexLock_PTR guard(&m_lockTable);
  int n = 0;
  for (auto it = m_table.lower_bound({key, -1}); it != m_table.end() && it->first.key == key; ++it)
    if (it->second->IsAccepted()) ++n;
  return n;
}

void CZrUdxMgr::CloseAllSessionOfLinks(uint64_t key, int error) {
  std::vector<CZrUdxConnect*> gone;
  {
    CAutoPortFlexLock_PTR guard(&m_lockTable);
    auto it = m_table.lower_bound({key, -1});
    while (it != m_table.end() && it->first.key == key) {
      CZrUdxConnect* pConnect = it->second;
      UDX_ASSERT(pConnect);
      gone.push_back(pConnect);
      it = m_table.erase(it);
    }
  }
  for (CZrUdxConnect* c : gone) {
    c->SetConnected(false);
    c->SetLink(nullptr);
    c->OnUdxClose(error);
    c->Release();
  }
}

void CZrUdxMgr::ReplaceStream(CZrUdxLink* link, uint64_t key, int id) {
  CZrUdxConnect* old = nullptr;
  {
    CAutoPortFlexLock_PTR guard(&m_lockTable);
    auto it = m_table.find({key, id});
    if (it == m_table.end()) return;
    old = it->second;
    m_table.erase(it);
  }
  link->ClearUnCheckBuffs(id);
  old->SetConnected(false);
  old->SetLink(nullptr);
  old->OnUdxClose(0);
  old->Release();
}

void CZrUdxMgr::ForgetConnect(CZrUdxConnect* connect) {
  CZrUdxConnect* filed = nullptr;
  {
    CAutoPortFlexLock_PTR guard(&m_lockTable);
    m_live.erase(connect);
    const int id = connect->GetStreamId();
    if (id >= 0) {
      auto it = m_table.find({connect->GetKey(), id});
      if (it != m_table.end() && it->second == connect) {
        filed = it->second;
        m_table.erase(it);
      }
    }
  }
  if (filed) filed->Release();
}

int CZrUdxMgr::OpenStream(CZrUdxConnect* connect, const sockaddr_in& to, const uint8_t* data, int len) {
  const uint64_t key = Addr2Int64(&to);
  // One opening at a time, so two streams to a new address share one handshake.
  CAutoPortFlexLock_PTR guard(&m_lockTable);
  int id = connect->GetStreamId();
  auto filed = id >= 0 ? m_table.find({key, id}) : m_table.end();
  const bool wasFiled = filed != m_table.end() && filed->second == connect;
  if (!wasFiled) {
    id = GetNewStreamID(key);
    if (id < 0) return 0;  // every identifier of the link is in use
    connect->SetStreamId(id);
    connect->SetKey(key);
    AddVirtualConnect(key, id, connect);
  }
  const bool encrypt = connect->IsEncrypt();
  // Twice at most: a link that comes up between the look and the new handshake is used as up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A link still connecting takes the stream on its waiting list, filed only while the connect
    // thread still holds the link (else the link's last round could miss it and the opening would
    // never leave).
    if (CNewConnect* pending = GetConnectMgr()->GetConnect(key)) {
      CZrUdxLink* link = static_cast<CZrUdxLink*>(pending);
      if (encrypt) link->SetVer(1);
      const bool filed = GetConnectMgr()->FileWhilePending(key, pending, [&] { link->AddNewConnectInfo(connect, id); });
      pending->Release();
      if (filed) return 1;
    }
    // A link that is up opens it with command 3.
    if (CMultSocket* up = GetSocket(to)) {
      CZrUdxLink* link = static_cast<CZrUdxLink*>(up);
      const bool connected = link->IsConnected();
      if (connected) {
        if (encrypt) link->SetVer(1);
        connect->SetLink(link);
        link->SendConnectStreamMsg(id, UDX_STREAM_OPEN);
      }
      up->Release();
      if (connected) return 1;
    }
    // Otherwise a handshake carries it: the connect data are its sub-header and the caller's bytes.
    uint8_t cd[UDX_MAX_DATALEN];
    UdxWr16(cd, UdxMakeStreamHead(id, UDX_STREAM_DATA));
    if (len > 0) std::memcpy(cd + streamdidlen, data, static_cast<size_t>(len));
    if (CMultSocket* link = CMultSocketServer::NewConnect(to, cd, len + streamdidlen, encrypt)) {
      connect->SetLink(static_cast<CZrUdxLink*>(link));
      link->Release();
      return 1;
    }
  }
  RemoveVirtualConnect(key, id);
  connect->SetStreamId(-1);
  return 0;
}

// ---------------------------------------------------------------- silent accepted streams

void CZrUdxMgr::WatchSilentStream(CZrUdxConnect* connect) {
  if (connect->HasSpoken()) return;
  connect->AddRef();
  {
    CAutoPortFlexLock_PTR guard(&m_lockSilent);
    m_silent.push_back({connect, GetTickCount()});
  }
  WakeTimer();  // an idle socket thread keeps its timer again
}

bool CZrUdxMgr::HasServerTimerWork() {
  CAutoPortFlexLock_PTR guard(&m_lockSilent);
  return !m_silent.empty();
}

void CZrUdxMgr::OnServerTimer(uint32_t calls) {
  if (calls % CStreamControl::kTimerCalls == 0) CheckSilentStreams();
}

void CZrUdxMgr::CheckSilentStreams() {
  std::vector<CZrUdxConnect*> done, expired;
  const uint32_t now = GetTickCount();
  {
    CAutoPortFlexLock_PTR guard(&m_lockSilent);
    auto keep = m_silent.begin();
    for (Silent& s : m_silent) {
      if (s.connect->HasSpoken()) done.push_back(s.connect);
      else if (now - s.since > kSilentStreamMs) expired.push_back(s.connect);
      else *keep++ = s;
    }
    m_silent.erase(keep, m_silent.end());
  }
  for (CZrUdxConnect* c : done) c->Release();
  for (CZrUdxConnect* c : expired) {
    // Closed like a stream whose link went quiet: the peer is told, the application hears 3.
    const uint64_t key = c->GetKey();
    const int id = c->GetStreamId();
    CZrUdxConnect* filed = GetVirtualConnect(key, id);
    if (filed == c) {
      RemoveVirtualConnect(key, id);
      c->UdxClose();
      c->SetLink(nullptr);
      c->OnUdxClose(3);
    }
    if (filed) filed->Release();
    c->Release();
  }
}
