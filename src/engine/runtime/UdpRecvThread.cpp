// The UDP receive thread and the datagram record pool.
#include "engine/core/EngineContext.h"
#include "engine/runtime/UdpRecvThread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/core/EngineServices.h"
#include "engine/runtime/WorkThread.h"
#include "engine/wire/UdpClassifier.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortSpin.h"
#include "port/PortSocket.h"
#include "port/PortSimTime.h"
#include "port/PortTick.h"
#include "port/PortUtil.h"
#include "port/PortUdpGro.h"


namespace {


// Free records; the pool keeps a returned batch while it holds fewer than this many.
constexpr size_t kPoolKeep = 101;
// The pause after the socket reported it is not connected; a quit request ends it at once.
constexpr int kWaitMs = 1000;
// The wait for a datagram has no time limit: a datagram, a message or the quit request ends it.
constexpr int kNoTimeLimit = -1;
// Read room per slot when the socket hands over coalesced datagrams: the largest UDP payload.
constexpr size_t kCoalescedSlot = 65536;

struct RecordPool {
  std::mutex lock;
  std::vector<stZRS_UDP_PACKET*> free;
  ~RecordPool() {
    for (auto* p : free) delete p;
  }
};

RecordPool& Pool() {
  static RecordPool pool;
  return pool;
}

void PutBack(stZRS_UDP_PACKET** pp, size_t count) {
  RecordPool& pool = Pool();
  std::lock_guard<std::mutex> g(pool.lock);
  const bool keep = pool.free.size() < kPoolKeep;
  for (size_t i = 0; i < count; ++i) {
    if (!pp[i]) continue;
    if (keep) {
      pool.free.push_back(pp[i]);
    } else {
      delete pp[i];
    }
  }
}

}  // namespace

void ReturnZrsUdpRecord(stZRS_UDP_PACKET* p) { PutBack(&p, 1); }

int GetZrsUdpPoolSize() {
  std::lock_guard<std::mutex> g(Pool().lock);
  return static_cast<int>(Pool().free.size());
}

stZRS_UDP_PACKET* CUdpRecvThread::GetZrsUdpMemBuf() {
  stZRS_UDP_PACKET* p = nullptr;
  {
    RecordPool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.lock);
    if (!pool.free.empty()) {
      p = pool.free.back();
      pool.free.pop_back();
    }
  }
  if (!p) p = new stZRS_UDP_PACKET;
  Init_ZRS_UDP_PACKET(p, 2);
  return p;
}

void CUdpRecvThread::AddZrsUdpMemBuf(stZRS_UDP_PACKET* p) { PutBack(&p, 1); }
void CUdpRecvThread::AddZrsUdpMemBuf(stZRS_UDP_PACKET** pp, int count) {
  if (pp && count > 0) PutBack(pp, static_cast<size_t>(count));
}
void CUdpRecvThread::AddZrsUdpMemBuf(std::vector<stZRS_UDP_PACKET*>& v) {
  PutBack(v.data(), v.size());
  v.clear();
}

CUdpRecvThread::CUdpRecvThread(CEngineContext& ctx, int udpSocket)
    : m_ctx(ctx),
      m_nSocket(udpSocket >= 0 ? ::fcntl(udpSocket, F_DUPFD_CLOEXEC, 0) : -1),
      m_pNet(ctx.m_pDatagramNet),
      m_localAddr(PortMakeAddr(ctx.m_dwLocalIP.load(), ctx.m_wLocalPort.load())) {
  m_spin.SetMax(PortSpinMicros(kSpinUs));
  CreateThread();
}

CUdpRecvThread::~CUdpRecvThread() {
  if (m_nSocket >= 0) ::close(m_nSocket);
}

// The context's publish lock guards publishing and unpublishing the thread against a sender
// taking its reference.
void CUdpRecvThread::Start(CEngineContext& ctx, int udpSocket) {
  std::lock_guard<std::mutex> g(ctx.m_udpPublishLock);
  if (ctx.m_pUdpRecvThread.load()) return;
  CUdpRecvThread* t = new CUdpRecvThread(ctx, udpSocket);
  if (t->m_pNet) {
    t->m_bBound = t->m_pNet->Bind(t->m_localAddr, t);
    if (!t->m_bBound) std::fprintf(stderr, "udp receive thread: the engine's address is taken on its network\n");
  }
  ctx.m_pUdpRecvThread.store(t);
}

void CUdpRecvThread::Stop(CEngineContext& ctx) {
  CUdpRecvThread* t = nullptr;
  {
    std::lock_guard<std::mutex> g(ctx.m_udpPublishLock);
    t = ctx.m_pUdpRecvThread.exchange(nullptr);
  }
  if (!t) return;
  // Nothing more arrives from the engine's network once its address is unbound.
  if (t->m_bBound) t->m_pNet->Unbind(t->m_localAddr);
  t->quitnotify(true);
  t->Release();
}

CUdpRecvThread* CUdpRecvThread::Acquire(CEngineContext& ctx) {
  std::lock_guard<std::mutex> g(ctx.m_udpPublishLock);
  CUdpRecvThread* t = ctx.m_pUdpRecvThread.load();
  if (t) t->AddRef();
  return t;
}

int CUdpRecvThread::init() {
  const int r = CPortThread::init();
  // A seed of this process's own, so engines started in the same second draw apart (in virtual
  // time a fixed one: the draws repeat from run to run).
  SeedRandomGenerator();
  return r;
}

int CUdpRecvThread::SendUdpPacket(const unsigned char* data, int length, const sockaddr_in* to) {
  if (!data || length <= 0 || !to) return -1;
  if (m_pNet) return m_pNet->SendTo(m_localAddr, *to, data, length);
  if (m_nSocket < 0) return -1;
  return static_cast<int>(::sendto(m_nSocket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(to), sizeof(*to)));
}

void CUdpRecvThread::FlushTransport(std::vector<stZRS_UDP_PACKET*>& batch) {
  if (batch.empty()) return;
  // The transport copies what it keeps; the records stay with this thread.
  m_ctx.Services().pTransport->OnUdxRecv(batch.data(), static_cast<int>(batch.size()));
  batch.clear();
}

bool CUdpRecvThread::SpinReadable() {
  return m_spin.Spin([this] {
    if (m_bHasMsg.load(std::memory_order_acquire)) return true;
    pollfd p{m_nSocket, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  });
}

void CUdpRecvThread::Dispatch(const sockaddr_in& from, uint8_t* data, int len, uint64_t now, ITrackerSession* tracker,
                              ReadState& st) {
  if (len < kMinUdpDatagram || len > kMaxUdpDatagram) return;
  switch (ClassifyUdpDatagram(data, len)) {
    case EUdpDatagramKind::Control: {
      if (!tracker) break;
      // The tracker session keeps the record: the datagram moves into one of its own.
      stZRS_UDP_PACKET* rec = GetZrsUdpMemBuf();
      rec->addr = from;
      rec->u64Tick = now;
      std::memcpy(rec->pData, data, static_cast<size_t>(len));
      rec->pData += ZRS_HEADER_LEN;
      rec->nLen = len - ZRS_HEADER_LEN;
      rec->pData[rec->nLen] = 0;  // at most 1536 of 2046 bytes used
      tracker->AddZrsUdpRecvPackets(rec);
      st.controlPending = true;
      if (++st.controlCount % kControlSignalEvery == 0) {
        tracker->AddZrsUdpRecvPacketsEnd();
        st.controlPending = false;
      }
      break;
    }
    case EUdpDatagramKind::ProbeEcho:
      SendUdpPacket(data, len, &from);
      break;
    case EUdpDatagramKind::Transport: {
      // The transport copies what it keeps: the record only points into the read buffer.
      stZRS_UDP_PACKET* view = st.views[st.batch.size()];
      view->addr = from;
      view->u64Tick = now;
      view->nLen = len;
      view->pData = data;
      st.batch.push_back(view);
      if (st.batch.size() == st.views.size()) FlushTransport(st.batch);
      break;
    }
    case EUdpDatagramKind::Drop: break;
  }
}

void CUdpRecvThread::OnDatagram(const sockaddr_in& from, const uint8_t* data, int len) {
  if (!data || len < kMinUdpDatagram || len > kMaxUdpDatagram) return;
  {
    std::lock_guard<std::mutex> g(m_netLock);
    m_vecNetIn.push_back({from, std::vector<uint8_t>(data, data + len)});
  }
  Wake();
}

void CUdpRecvThread::RunOnNet(ReadState& st) {
  std::vector<NetDatagram> in;
  while (!IsQuitting()) {
    ProcessThreadMsg(kAllMessages);
    in.clear();
    {
      std::lock_guard<std::mutex> g(m_netLock);
      in.swap(m_vecNetIn);
    }
    if (in.empty()) {
      // A datagram queued after the look above wakes the thread (its wait ends at once).
      WaitReadableOrMessage(-1, kNoTimeLimit);
      continue;
    }
    ITrackerSession* tracker = m_ctx.GetPublishedTrackerSession();
    st.controlPending = false;
    st.controlCount = 0;
    const uint64_t now = GetTickCount64();
    for (NetDatagram& d : in) Dispatch(d.from, d.bytes.data(), static_cast<int>(d.bytes.size()), now, tracker, st);
    FlushTransport(st.batch);
    if (st.controlPending && tracker) tracker->AddZrsUdpRecvPacketsEnd();
  }
}

int CUdpRecvThread::run() {
  if (m_pNet) {
    ReadState st;
    st.views.resize(kViewBatch);
    for (auto& v : st.views) v = GetZrsUdpMemBuf();
    st.batch.reserve(kViewBatch);
    RunOnNet(st);
    AddZrsUdpMemBuf(st.views);
    return 0;
  }
  // Each slot of a batched read takes one datagram, or, where the socket hands over datagrams
  // of one sender coalesced (UDP_GRO), a run of equal-sized ones, split here again.
  const bool coalesced = PortSetCoalescedReads(m_nSocket, true);
  const size_t slotBytes = coalesced ? kCoalescedSlot : kZrsUdpMaxRead;
  // Left uninitialised: only the room reads use becomes resident.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kTransportBatch * slotBytes]);
  sockaddr_in from[kTransportBatch];
  alignas(cmsghdr) char ctrl[kTransportBatch][kPortCoalescedCtrlLen];
  mmsghdr msgs[kTransportBatch];
  iovec iovs[kTransportBatch];
  ReadState st;
  st.views.resize(kViewBatch);
  for (auto& v : st.views) v = GetZrsUdpMemBuf();
  st.batch.reserve(kViewBatch);
  bool busy = false;
  while (!IsQuitting()) {
    ProcessThreadMsg(kAllMessages);
    // While datagrams flow the next ones usually come within microseconds: the socket is looked
    // at (without waiting) for a short while before the thread sleeps on it.
    if (!(busy && SpinReadable()) && !WaitReadableOrMessage(m_nSocket, kNoTimeLimit)) continue;

    ITrackerSession* tracker = m_ctx.GetPublishedTrackerSession();
    st.controlPending = false;
    bool collected = false;
    for (;;) {
      for (int i = 0; i < kTransportBatch; ++i) {
        iovs[i] = {buf.get() + static_cast<size_t>(i) * slotBytes, slotBytes};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        if (coalesced) {
          msgs[i].msg_hdr.msg_control = ctrl[i];
          msgs[i].msg_hdr.msg_controllen = sizeof(ctrl[i]);
        }
      }
      const int got = ::recvmmsg(m_nSocket, msgs, kTransportBatch, MSG_DONTWAIT, nullptr);
      if (got < 0) {
        if (errno == ENOTCONN && !collected) {
          if (CWorkThread* work = m_ctx.m_pWorkThread.load()) work->PostThreadMsg(WORK_MSG_UDP_NOTCONN, 0, 0, 0);
          // Nothing to read for now: wait the period out, ended early by a quit request.
          WaitReadableOrMessage(-1, kWaitMs);
        }
        break;
      }
      collected = true;
      const uint64_t now = GetTickCount64();
      for (int i = 0; i < got; ++i) {
        const msghdr& h = msgs[i].msg_hdr;
        const int len = static_cast<int>(msgs[i].msg_len);
        if (h.msg_flags & MSG_TRUNC) continue;
        uint8_t* data = static_cast<uint8_t*>(iovs[i].iov_base);
        const int seg = coalesced ? PortCoalescedSegmentSize(h) : 0;
        if (seg <= 0 || seg >= len) {
          Dispatch(from[i], data, len, now, tracker, st);
          continue;
        }
        for (int off = 0; off < len; off += seg)
          Dispatch(from[i], data + off, std::min(seg, len - off), now, tracker, st);
      }
      // The read buffers are reused by the next read: the transport takes its datagrams first.
      FlushTransport(st.batch);
      // A short read means the queue was empty; the next wait returns at once if more came.
      if (got < kTransportBatch) break;
    }
    if (st.controlPending && tracker) tracker->AddZrsUdpRecvPacketsEnd();
    busy = collected;
  }
  AddZrsUdpMemBuf(st.views);
  return 0;
}
