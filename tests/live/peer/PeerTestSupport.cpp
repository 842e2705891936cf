// Doubles and helpers for the live peer tests.
#include "live/peer/PeerTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "live/LiveThreadMsg.h"
#include "live/peer/LiveSocket.h"
#include "port/PortTick.h"
#include "support/Wait.h"
#include "udx/IZrUdxMgr.h"

namespace livepeertest {

namespace {

// Payload numbers go low byte first: 9999, which is 0x270F, becomes 0F 27. Put32 and Put64 keep
// the same order, so Put64 can write its low half first. Only the length prefix built in Msg runs
// the other way.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// ================================================================== services

void MakeTestPeerId(uint32_t uid, uint32_t version, uint8_t bits, uint8_t out20[20]) {
  // Zeroing first makes the bytes not written below predictable, so two ids built from the same
  // arguments compare equal.
  std::memset(out20, 0, 20);
  out20[0] = '-';
  out20[1] = 'V';
  out20[2] = 'X';
  for (int i = 0; i < 4; ++i) {
    // Both numbers are stored low byte first, uid in bytes 3 to 6 and version in bytes 7 to 10. A
    // uid of 3000 (0x0BB8) gives B8 0B 00 00. CheckPeerId reads the same positions, so the two
    // must change together.
    out20[3 + i] = static_cast<uint8_t>(uid >> (8 * i));
    out20[7 + i] = static_cast<uint8_t>(version >> (8 * i));
  }
  out20[15] = bits;
}

// The double installs itself as the process-wide services and the destructor takes it out again.
// It has to outlive the threads and channels that use it, and two doubles alive at once would
// replace each other.
ServicesDouble::ServicesDouble() { SetLiveEngineServices(this); }
ServicesDouble::~ServicesDouble() { SetLiveEngineServices(nullptr); }

void ServicesDouble::GetPeerID(uint8_t out20[20]) { MakeTestPeerId(uid, 7, 0x80, out20); }

IZrUdxConnect* ServicesDouble::CreateUdxConnect(IZrUdxConnectSink* pSink, bool bEncrypted) {
  // Without a manager there are no streams to create, so tests that need real ones must set udxMgr
  // first.
  return udxMgr ? udxMgr->CreateConnect(pSink, bEncrypted) : nullptr;
}

void ServicesDouble::AddUdxPacketPool(std::vector<IUdxPacket*>& packets) {
  // Counted before the packets are handed on, so a test can check that each one came back even
  // when no manager is set. The caller's vector is emptied either way.
  pooled += static_cast<int>(packets.size());
  if (udxMgr) udxMgr->AddUdxPacketPool(packets);
  packets.clear();
}

void ServicesDouble::AddDelayDestroyUdxConn(IZrUdxConnect* pConn) {
  // The stream is destroyed on the spot, with no delay, so the caller must not touch it after this
  // call.
  if (pConn) pConn->UdxDestroy();
}

int ServicesDouble::DownloadFileReq(const uint8_t*, uint32_t nUID, int, uint32_t, uint16_t, const char* pText,
                                    const char* pTransport) {
  std::lock_guard<std::mutex> g(m_lock);
  // The request is only recorded for Calls() to report; nothing is connected. The lock is there
  // because the recording and the reading may happen on different threads.
  m_calls.push_back({"req", nUID, pText ? pText : "", pTransport ? pTransport : ""});
  return 0;
}

int ServicesDouble::RetryConnect(const uint8_t*, uint32_t nUID, int, uint32_t, uint16_t, const char* pHashText,
                                 const char* pTransport) {
  std::lock_guard<std::mutex> g(m_lock);
  m_calls.push_back({"retry", nUID, pHashText ? pHashText : "", pTransport ? pTransport : ""});
  return 0;
}

bool ServicesDouble::CheckPeerId(const uint8_t p[20], uint32_t& nUID, uint32_t& nVersion, bool bits[8]) {
  if (p[0] != '-' || p[1] != 'V' || p[2] != 'X') return false;
  // The top byte is widened to unsigned before its shift, because shifting a value of 128 or more
  // by 24 as an int would reach the sign bit.
  nUID = static_cast<uint32_t>(p[3] | p[4] << 8 | p[5] << 16) | static_cast<uint32_t>(p[6]) << 24;
  nVersion = static_cast<uint32_t>(p[7] | p[8] << 8 | p[9] << 16) | static_cast<uint32_t>(p[10]) << 24;
  for (int i = 0; i < 8; ++i) bits[i] = (p[15] >> i) & 1;
  return true;
}

void ServicesDouble::MakePeerId(uint32_t nUID, uint32_t nVersion, const bool bits[8], uint8_t out20[20]) {
  uint8_t b = 0;
  // Inverse of the loop in CheckPeerId: bits[i] becomes bit i, so only bits[7] set gives 0x80, the
  // value GetPeerID uses.
  for (int i = 0; i < 8; ++i) b |= static_cast<uint8_t>(bits[i] ? 1 << i : 0);
  MakeTestPeerId(nUID, nVersion, b, out20);
}

bool ServicesDouble::IsCanMakeTcpConnection(const void* pKey, std::function<void()> fnGrant) {
  // Unless the test turns throttling on, every connection may start at once and fnGrant is dropped
  // uncalled. With it on, the grant is kept under its key until GrantWaiting runs it or
  // TcpConnectionFinish removes it.
  if (!throttleHolds) return true;
  std::lock_guard<std::mutex> g(m_lock);
  m_waiting.emplace_back(pKey, std::move(fnGrant));
  return false;
}

void ServicesDouble::TcpConnectionFinish(const void* pKey) {
  // Counts each call, also one whose key has nothing waiting.
  ++throttleFinished;
  std::lock_guard<std::mutex> g(m_lock);
  m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), [&](const auto& w) { return w.first == pKey; }),
                  m_waiting.end());
}

void ServicesDouble::GrantWaiting() {
  std::vector<std::pair<const void*, std::function<void()>>> w;
  {
    // The list is taken out under the lock and the grants run after it is released. A grant may
    // call back into IsCanMakeTcpConnection or TcpConnectionFinish, which take the same lock and
    // would deadlock otherwise. A grant that queues again waits for the next GrantWaiting.
    std::lock_guard<std::mutex> g(m_lock);
    w.swap(m_waiting);
  }
  for (auto& [key, fn] : w) fn();
}

std::vector<ServicesDouble::Call> ServicesDouble::Calls() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_calls;
}

// ================================================================== thread

LiveTestThread::LiveTestThread() { CreateThread(); }

LiveTestThread::~LiveTestThread() { Stop(); }

void LiveTestThread::Stop() {
  // A test may stop the thread itself and the destructor then calls this again; the flag makes the
  // second call do nothing.
  if (m_bStopped) return;
  m_bStopped = true;
  quitnotify(true);
}

int LiveTestThread::run() {
  uint64_t nextSecond = GetTickCount64() + 1000;
  while (!IsQuitting()) {
    if (GetTickCount64() >= nextSecond) {
      // Counted from now rather than from the missed mark, so a long turn causes one late tick and
      // not a burst of them.
      nextSecond = GetTickCount64() + 1000;
      for (PeerChannelDouble* c : channels)
        if (c->perSecond) c->OnSecond();
    }
    ProcessThreadMsg(kAllMessages);
    // A message handled just above may have asked the thread to quit; checking again avoids one
    // more round of socket events.
    if (IsQuitting()) break;
    ProcessSocketEventCallBack(10);
  }
  return 0;
}

int LiveTestThread::OnThreadMsg(tagPortThreadMsg& msg) {
  // The base class sees each message first, and a negative result from it ends the handling here.
  const int r = CPortThread::OnThreadMsg(msg);
  if (r < 0) return r;
  if (msg.nMsgID == kMsgRunClosure) {
    auto* fn = reinterpret_cast<std::function<void()>*>(msg.wParam);
    (*fn)();
    // The closure was allocated by whoever posted it and belongs to the message, so it is freed
    // here after its single run. Closures carry no target, which is why they are handled before
    // the target check.
    delete fn;
    return 0;
  }
  if (!msg.pTarget) return 0;
  auto* target = reinterpret_cast<PeerChannelDouble*>(msg.pTarget);
  // The target is compared by address only and not dereferenced until it is found in the list,
  // since the channel may have been destroyed while the message was queued.
  if (std::find(channels.begin(), channels.end(), target) != channels.end()) {
    target->OnMessage(msg);
    return 0;
  }
  // The channel went first: only the references the message carries are dropped.
  if (msg.nMsgID >= kLiveMsgUdxSend && msg.nMsgID <= kLiveMsgUdxData)
    reinterpret_cast<CLiveSocket*>(msg.lParam)->Release();
  // A connect message carries a result code in lParam rather than a socket, so it is left out of
  // the socket release above but does give up its peer reference here.
  if (msg.nMsgID == kLiveMsgDestroyPeer || (msg.nMsgID >= kLiveMsgUdxConnect && msg.nMsgID <= kLiveMsgUdxData) ||
      msg.nMsgID == kLiveMsgTcpSynConnect)
    reinterpret_cast<CLivePeer*>(msg.wParam)->Release();
  return 0;
}

// ================================================================== channel

PeerChannelDouble::PeerChannelDouble(LiveTestThread* thread, bool bSource)
    : store(this, CRtmpBuffers::kChannelStartId), m_thread(thread), m_bSource(bSource) {
  for (int i = 0; i < 20; ++i) hash[i] = static_cast<uint8_t>(0xA0 + i);
  store.SetSource(bSource);
  store.SetLiveSessionInfo(80, 60, 8, 1, true, true);
  if (bSource) dataID = 0x1234000000ull;
  // The list is changed on the live thread because run() walks it there without a lock.
  m_thread->Run([this] { m_thread->channels.push_back(this); });
}

PeerChannelDouble::~PeerChannelDouble() {
  // Peers and their sockets belong to the live thread: torn down there.
  m_thread->Run([this] {
    // Once the channel is off the list, messages still queued for it take the reference-dropping
    // path in OnThreadMsg instead of reaching a dead object. The unfinished requests are given
    // back last, while the store still exists.
    auto& v = m_thread->channels;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    DropAll();
    for (auto& [id, task] : tasks) store.ReleaseReqBlock(&task);
  });
}

bool PeerChannelDouble::IsMyHashID(const uint8_t* pHash20) const { return std::memcmp(pHash20, hash, 20) == 0; }

void PeerChannelDouble::UpdateDataID(uint64_t id) {
  // Generations only move forward: an equal or lower id changes nothing, so a repeated
  // announcement does not throw away blocks already held.
  if (id <= dataID) return;
  dataID = id;
  // Open requests belong to the old generation and are given back before the store is emptied;
  // then each peer forgets its index of the old blocks.
  for (auto& [tid, task] : tasks) store.ReleaseReqBlock(&task);
  tasks.clear();
  store.Clear();
  for (CLivePeer* p : peers) p->ResetIndex();
  // The next turn announces the new generation to every peer.
  auto* fn = new std::function<void()>([this] {
    for (CLivePeer* p : peers) p->Send_DataID(true, true);
  });
  // The message now owns the closure, and OnThreadMsg deletes it after running it.
  m_thread->PostThreadMsg(LiveTestThread::kMsgRunClosure, reinterpret_cast<intptr_t>(fn), 0, 0);
}

void PeerChannelDouble::GetReqBlockTask() {
  if (tasks.size() >= 5) return;
  // At most five blocks are requested at a time, and new ones start after the highest id already
  // open. With blocks 7 and 8 open, the store is asked for up to three more from 9 on.
  const uint64_t from = tasks.empty() ? 0 : tasks.rbegin()->first + 1;
  store.GetReqBlockTask(tasks, from, static_cast<int>(5 - tasks.size()));
}

void PeerChannelDouble::ReleaseMyRequestRef(uint64_t id, uint16_t nPiece) {
  auto it = tasks.find(id);
  if (it == tasks.end() || nPiece >= it->second.nPieceCount) return;
  _stPieceState& st = it->second.pPieceStates[nPiece];
  // A received piece must not fall back to unrequested, and a count already at zero must not wrap
  // around. Both cases are ignored, like an unknown block or a piece number out of range.
  if (st.nState == kLivePieceReceived || st.nMyRequests == 0) return;
  --st.nMyRequests;
  if (it->second.nOutstanding) --it->second.nOutstanding;
  // The piece can be requested again only when its last requester lets go. With two requests, the
  // first release leaves one and the state stays as it is; the second resets it.
  if (st.nMyRequests == 0) st.nState = kLivePieceNotRequested;
}

int PeerChannelDouble::WritePieceData(uint64_t id, uint16_t nPiece, const uint8_t* pData, uint32_t nLen) {
  auto it = tasks.find(id);
  if (it == tasks.end()) return 0;
  _stREQ_BLOCK_INFO& task = it->second;
  const uint32_t pieceSize = store.GetPieceSize();
  int handled = 0;
  // The data may span several pieces in a row. With 1024-byte pieces and a last piece of 200, 1224
  // bytes starting at the next-to-last piece fill both, and the result is 2. The second half of
  // the condition lets an empty payload complete a last piece of length zero.
  for (uint32_t piece = nPiece; nLen > 0 || (task.nLastPieceSize == 0 && handled == 0); ++piece) {
    if (piece >= task.nPieceCount) break;
    const uint32_t size = piece + 1 == task.nPieceCount ? task.nLastPieceSize : pieceSize;
    // A tail shorter than its piece is dropped, as pieces are only stored whole.
    if (nLen < size) break;
    _stPieceState& st = task.pPieceStates[piece];
    // A duplicate is skipped without copying or counting, but still adds to the result and moves
    // the data pointer on. Counting it in nRecvCount would finish the block too early.
    if (st.nState != kLivePieceReceived) {
      std::memcpy(task.pBlock->Data() + static_cast<size_t>(piece) * pieceSize, pData, size);
      st.nState = kLivePieceReceived;
      ++task.nRecvCount;
      if (st.nMyRequests) --st.nMyRequests;
      if (task.nOutstanding) --task.nOutstanding;
    }
    ++handled;
    pData += size;
    nLen -= size;
    if (size == 0) break;
  }
  if (task.nRecvCount == task.nPieceCount) {
    // The task is a reference into the map, so its contents are moved out before the entry is
    // erased. Anything that runs from FinishReqBlock then no longer finds the block among the open
    // tasks.
    _stREQ_BLOCK_INFO done = std::move(task);
    tasks.erase(it);
    store.FinishReqBlock(id, &done);
  }
  return handled;
}

void PeerChannelDouble::DestroyPeerDelay(CLivePeer* pPeer) {
  // Several paths may ask for the same peer's end; the state lets only the first one through, so a
  // single destroy message is posted.
  if (pPeer->GetState() >= kLivePeerDestroyPending) return;
  ++destroyed;
  // This reference keeps the peer alive until kLiveMsgDestroyPeer is handled, so code still
  // running inside the peer can return. The peer also stays in the list until then. If the post
  // fails no handler will come, and the reference is dropped at once.
  pPeer->AddRef();
  pPeer->CloseSockets();
  pPeer->ApartConnection();
  pPeer->SetState(kLivePeerDestroyPending);
  if (!PostLiveSessionThreadMessage(kLiveMsgDestroyPeer, reinterpret_cast<intptr_t>(pPeer), 0)) pPeer->Release();
}

bool PeerChannelDouble::PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam) {
  // Counted before the message is posted or held, so tests can check the number of notices without
  // letting the live thread handle them.
  if (nMsgId >= kLiveMsgUdxConnect && nMsgId <= kLiveMsgUdxData) ++posts[nMsgId - kLiveMsgUdxConnect];
  if (holdPosts.load()) {
    // While posts are held, callers are told the post succeeded, and the messages wait until the
    // test passes them to OnMessage. They may come from another thread than the live one, hence
    // the lock.
    std::lock_guard<std::mutex> g(heldLock);
    const intptr_t target = reinterpret_cast<intptr_t>(this);
    held.push_back({static_cast<int32_t>(nMsgId), wParam, lParam, target,
                    tagPortThreadMsg::CheckOf(static_cast<int32_t>(nMsgId), wParam, lParam, target)});
    return true;
  }
  return m_thread->PostThreadMsg(static_cast<int32_t>(nMsgId), wParam, lParam, reinterpret_cast<intptr_t>(this)) != 0;
}

uint64_t PeerChannelDouble::GetLiveTick() const { return GetTickCount64(); }
uint32_t PeerChannelDouble::GetLiveTime() const { return static_cast<uint32_t>(GetTickCount64() / 1000); }

void PeerChannelDouble::BroadcastHave(uint64_t id, uint32_t nLen, bool bKeyFrame) {
  for (CLivePeer* p : peers) p->Send_Have(id, nLen, bKeyFrame);
}

CLivePeer* PeerChannelDouble::NewPeer() {
  CLivePeer* p = new CLivePeer(this, &m_thread->packetLock, &m_thread->secondLock);
  // The list takes over the reference the peer was created with; the returned pointer is only
  // borrowed. The destroy message or DropAll releases it.
  peers.push_back(p);
  return p;
}

void PeerChannelDouble::OnMessage(const tagPortThreadMsg& msg) {
  auto* peer = reinterpret_cast<CLivePeer*>(msg.wParam);
  // Meaningful only for the send, close and data messages. A connect message keeps its result code
  // in lParam, so this pointer must not be followed there.
  auto* sock = reinterpret_cast<CLiveSocket*>(msg.lParam);
  switch (msg.nMsgID) {
    case kLiveMsgDestroyPeer: {
      peer->CloseSockets();
      peer->SetState(kLivePeerDestroyed);
      auto it = std::find(peers.begin(), peers.end(), peer);
      // DropAll may have taken the peer out already and released the list's reference; then only
      // the one held for the delay is left to drop.
      if (it != peers.end()) {
        peers.erase(it);
        peer->Release();  // the list's reference
      }
      peer->Release();  // the delay's reference
      break;
    }
    case kLiveMsgUdxConnect:
      peer->UdxOnConnectCallback(static_cast<int>(msg.lParam));
      break;
    case kLiveMsgUdxSend:
      peer->UdxOnSendCallback(sock);
      break;
    case kLiveMsgUdxClose:
      peer->UdxOnCloseCallback(sock);
      break;
    case kLiveMsgUdxData:
      peer->UdxOnReceiveCallback(sock);
      break;
    case kLiveMsgTcpSynConnect:
      // By the time this arrives the peer may have been removed or have got past connecting, so
      // the tcp attempt is made only for a listed peer that is still at or before that state. The
      // message's reference is released in either case.
      if (std::find(peers.begin(), peers.end(), peer) != peers.end() && peer->GetState() <= kLivePeerConnecting) {
        peer->SetState(kLivePeerIdle);
        peer->MakeConnection2Peer("tcp", false);
      }
      peer->Release();
      break;
    default:
      break;
  }
}

void PeerChannelDouble::OnSecond() {
  // Works on a copy, because a call into a peer may change the list and break the iteration.
  // DestroyPeerDelay leaves the peer listed until its message is handled, so the copied pointers
  // stay valid through this loop.
  const std::vector<CLivePeer*> now = peers;
  for (CLivePeer* p : now) {
    if (p->GetState() != kLivePeerConnected) continue;
    p->GetAvgBpsIn();
    p->GetAvgBpsOut();
    p->UpdateFlow();
  }
}

void PeerChannelDouble::DropAll() {
  std::vector<CLivePeer*> all;
  // The list is emptied before any teardown, so code reached from closing a peer finds none. A
  // destroy message still queued for one of them later drops just its own reference.
  all.swap(peers);
  for (CLivePeer* p : all) {
    p->CloseSockets();
    p->ApartConnection();
    p->SetState(kLivePeerDroppedWithChannel);
    p->Release();
  }
}

void PeerChannelDouble::FeedSource(int nBlocks) {
  // Metadata and header are set on the first call only, so feeding again adds data without
  // replacing them.
  if (!store.IsMetaDataReady()) {
    Bytes meta(300);
    for (size_t i = 0; i < meta.size(); ++i) meta[i] = static_cast<uint8_t>(i * 7);
    store.SetMetaData(meta.data(), static_cast<uint32_t>(meta.size()));
    Bytes header(1500);
    for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 13 + 1);
    store.SetHeaderData(header.data(), static_cast<uint32_t>(header.size()), true);
  }
  // Four 2 KB messages fill an 8 KB block; the next message cuts it.
  static uint32_t counter = 0;
  for (int b = 0; b < nBlocks; ++b) {
    for (int m = 0; m < 4; ++m) {
      Bytes msg(2048);
      ++counter;
      for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(counter * 31 + i);
      store.WriteRtmpPacket(m == 0 ? kLivePacketVideoKeyFrame : kLivePacketVideo, msg.data(),
                            static_cast<uint32_t>(msg.size()));
    }
  }
  store.SetRealBitrateFromSource(80 * 1024);
}

std::vector<uint64_t> PeerChannelDouble::CompleteDataBlocks() const {
  std::vector<uint64_t> ids;
  uint64_t lo = 0, hi = 0;
  // The range includes both ends but may have gaps, so each id is looked up. Ids below
  // kFirstDataBlockId are not data blocks and are left out.
  if (!store.GetCompleteRange(lo, hi)) return ids;
  for (uint64_t id = lo; id <= hi; ++id)
    if (id >= CRtmpBuffers::kFirstDataBlockId && store.FindCompleteBlock(id)) ids.push_back(id);
  return ids;
}

// ================================================================== wire

Bytes Handshake(const uint8_t hash[20], const uint8_t peerId[20], uint8_t role, uint32_t extIP, uint16_t extPort) {
  // The fixed fields take 40 bytes, then come the hash at offset 40 and the peer id at 60, 80
  // bytes in all. It has no length prefix, unlike what Msg builds.
  Bytes b;
  Put32(b, CLivePeer::kHandshakeMagic);
  Put32(b, CLivePeer::kHandshakeTag);
  b.push_back(1);
  b.push_back(1);
  Put16(b, 9999);  // receiver's port as the sender knows it
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, extIP);
  Put32(b, 0x0A000005);  // local 10.0.0.5
  Put16(b, extPort);
  Put16(b, 7001);
  b.push_back(3);  // NAT type
  b.push_back(role);
  Put16(b, 9999);
  Put32(b, 0);
  b.insert(b.end(), hash, hash + 20);
  b.insert(b.end(), peerId, peerId + 20);
  return b;
}

Bytes Msg(uint8_t type, const Bytes& payload) {
  Bytes b;
  // The length counts the type byte but not the prefix itself, and goes high byte first. A 16-byte
  // payload gives 00 00 00 11, the type, then the payload: 21 bytes on the wire.
  const uint32_t len = static_cast<uint32_t>(payload.size()) + 1;
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(len >> (8 * i)));
  b.push_back(type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes DataIDMsg(uint64_t id, uint16_t blockKB, uint16_t pieceKB) {
  Bytes p;
  Put64(p, id);
  Put16(p, blockKB);
  Put16(p, pieceKB);
  Put32(p, 0);
  return Msg(1, p);
}

Bytes BitFieldMsg(uint64_t start, const std::vector<Entry>& entries, int32_t count) {
  Bytes p;
  Put32(p, 0);
  Put32(p, 4096);
  Put32(p, 4096);
  Put16(p, 80);
  Put16(p, 60);
  Put64(p, start);
  // Any other count than kAutoCount is written as given, so a test can send a message whose count
  // disagrees with the entries that follow.
  Put32(p, static_cast<uint32_t>(count == kAutoCount ? static_cast<int32_t>(entries.size()) : count));
  for (const auto& e : entries) {
    p.push_back(static_cast<uint8_t>(e.len));
    p.push_back(static_cast<uint8_t>(e.len >> 8));
    // An entry is three bytes: 22 bits of length, then the key flag and the have flag. A held
    // key-frame block of 8192 bytes (0x2000) becomes 00 20 C0.
    p.push_back(static_cast<uint8_t>(((e.len >> 16) & 0x3F) | (e.key ? 0x40 : 0) | (e.have ? 0x80 : 0)));
  }
  return Msg(2, p);
}

Bytes IdPieceMsg(uint8_t type, uint64_t id, uint16_t piece) {
  Bytes p;
  Put64(p, id);
  Put16(p, piece);
  return Msg(type, p);
}

Bytes HaveMsg(uint64_t id, uint32_t len, bool key) {
  Bytes p;
  Put64(p, id);
  // Here the length has 24 bits and the key flag is the top bit of the word: 8192 with a key frame
  // is 0x80002000, sent as 00 20 00 80.
  Put32(p, (len & 0xFFFFFF) | (key ? 0x80000000u : 0));
  return Msg(3, p);
}

Bytes BaseIndexMsg(uint64_t id, uint16_t excess, uint16_t keep) {
  Bytes p;
  Put64(p, id);
  Put16(p, excess);
  Put16(p, keep);
  return Msg(9, p);
}

Bytes PieceMsg(uint64_t id, uint32_t offset, const Bytes& data) {
  Bytes p;
  Put64(p, id);
  Put32(p, offset);
  p.insert(p.end(), data.begin(), data.end());
  return Msg(7, p);
}

int Listen(const char* ip, uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The port stays zero, so the system picks a free one and tests do not collide; the value passed
  // in is not read. getsockname below finds the chosen port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  port = ntohs(a.sin_port);
  return fd;
}

CLivePeer* ConnectOverTcp(LiveTestThread& relayThread, PeerChannelDouble& relay, LiveTestThread& srcThread,
                          PeerChannelDouble& src) {
  uint16_t port = 0;
  // Listening starts before the relay connects. The system completes the connection from the
  // backlog, so accept can wait until the relay's attempt has returned.
  const int lfd = Listen("127.0.0.1", port);
  if (lfd < 0) return nullptr;
  uint8_t srcId[20];
  ServicesDouble* svc = static_cast<ServicesDouble*>(GetLiveEngineServices());
  MakeTestPeerId(svc->uid, 7, 0x80, srcId);
  CLivePeer* out = relayThread.Run([&] {
    CLivePeer* p = relay.NewPeer();
    // The relay expects the id the source will present: the same uid, version and bits that
    // ServicesDouble::GetPeerID hands out. This needs a ServicesDouble installed before the call.
    p->SetPeerId(srcId);
    p->SetIpPortInfo(1, 0x7F000001, port, 0, 0);
    return p->MakeConnection2Peer("tcp", true) == 1 ? p : nullptr;
  });
  const int fd = out ? accept(lfd, nullptr, nullptr) : -1;
  close(lfd);
  if (fd < 0) return nullptr;
  // The accepted socket goes to a new peer of the source, on the source's own thread. The caller
  // gets the relay's peer, which the relay's list still owns.
  srcThread.Run([&] { src.NewPeer()->AttachMainSocket(fd); });
  return out;
}

bool WaitHoldsBlocks(LiveTestThread& t, PeerChannelDouble& ch, const std::vector<uint64_t>& ids, int ms) {
  // The store is read on its channel's thread at each try. Every block, the header and the
  // metadata must be there in the same check; with no ids, only the last two are waited for.
  return testsupport::WaitUntil(
      [&] {
        return t.Run([&] {
          for (uint64_t id : ids)
            if (!ch.store.FindCompleteBlock(id)) return false;
          return ch.store.IsHeaderReady() && ch.store.IsMetaDataReady();
        });
      },
      std::chrono::milliseconds(ms));
}

TcpPair MakeTcpPair(const char* clientIP) {
  TcpPair pair;
  uint16_t port = 0;
  const int lfd = Listen("127.0.0.1", port);
  if (lfd < 0) return pair;
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, clientIP, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (c >= 0 && bind(c, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    pair.client = c;
    pair.accepted = accept(lfd, nullptr, nullptr);
  } else if (c >= 0) {
    close(c);
  }
  close(lfd);
  return pair;
}

ScriptedRemote::ScriptedRemote(int fd) : m_fd(fd) {}
ScriptedRemote::~ScriptedRemote() {
  // The object owns the descriptor it was given; callers must not close it themselves.
  if (m_fd >= 0) close(m_fd);
}

bool ScriptedRemote::Write(const Bytes& b) {
  size_t off = 0;
  while (off < b.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into a false result; otherwise SIGPIPE
    // would end the test process. A send may take only part of the data, hence the loop.
    const ssize_t n = send(m_fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptedRemote::ReadExact(size_t n, Bytes& out, int timeoutMs) {
  out.resize(n);
  size_t off = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (off < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t r = recv(m_fd, out.data() + off, n - off, 0);
    if (r < 0 && errno == EINTR) continue;
    // The end of the stream or an error fails the read even when part of the bytes came. Those
    // bytes are gone from the stream, so after a false result the next read may start in the
    // middle of a message.
    if (r <= 0) return false;
    off += static_cast<size_t>(r);
  }
  return true;
}

bool ScriptedRemote::ReadMsg(WireMsg& m, int timeoutMs) {
  Bytes head;
  if (!ReadExact(4, head, timeoutMs)) return false;
  m.len = static_cast<uint32_t>(head[0]) << 24 | static_cast<uint32_t>(head[1]) << 16 |
          static_cast<uint32_t>(head[2]) << 8 | head[3];
  // A zero length has no type byte after it; it is reported as type 0 with no payload, and reading
  // on would swallow the next message's prefix.
  if (m.len == 0) {
    m.type = 0;
    m.payload.clear();
    return true;
  }
  Bytes body;
  // The body gets the full timeout again, so one call can last up to about twice timeoutMs.
  if (!ReadExact(m.len, body, timeoutMs)) return false;
  m.type = body[0];
  m.payload.assign(body.begin() + 1, body.end());
  return true;
}

bool ScriptedRemote::WaitFor(uint8_t type, WireMsg& m, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !ReadMsg(m, static_cast<int>(left))) return false;
    // Messages of other types are read and thrown away, so waits must follow the order in which
    // the messages arrive.
    if (m.type == type) return true;
  }
}

bool ScriptedRemote::WaitClosed(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t r = recv(m_fd, buf, sizeof buf, 0);
    // Data still arriving is discarded until the end. A reset counts as closed just like an
    // orderly end; only an interrupted or empty read keeps waiting.
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

}  // namespace livepeertest
