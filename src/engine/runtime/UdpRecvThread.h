// CUdpRecvThread: the only reader of the engine's shared UDP socket. It sorts datagrams into
// control packets for the tracker session and transport datagrams for the reliable-UDP
// transport, and echoes probes; any thread sends through the same socket.
//
// Lifetime: the thread is reference counted. The published thread (the engine context's
// m_pUdpRecvThread) holds one
// reference; a sender takes its own with Acquire, so that the work thread may stop the thread
// (at exit, or to re-make the listeners) while film, application and live threads send: the
// object, and the descriptor it keeps for the socket, stay until the last sender lets go.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/core/EngineDatagramNet.h"

#include "port/PortSpin.h"
#include "port/PortThread.h"
#include "port/RefBase.h"

class CEngineContext;
struct stZRS_UDP_PACKET;
class ITrackerSession;

// On an engine whose endpoint lives on an engine network (CEngineContext::m_pDatagramNet) the
// thread has no socket: it binds the engine's address on the network, which hands it the
// datagrams, and sends through the network.
class CUdpRecvThread : public CPortThread, public CRefBase, public IEngineDatagramReceiver {
 public:
  // Control packets handed over before the tracker session is signalled.
  static constexpr int kControlSignalEvery = 6;
  // Slots per batched read: each takes one datagram, or a coalesced run of them.
  static constexpr int kTransportBatch = 20;
  // Microseconds the thread keeps looking at a busy socket before it sleeps on it.
  static constexpr int kSpinUs = kPeerDataSpinUs;

  // Starts a receive thread on udpSocket and publishes it, unless one is published already. The
  // thread reads and sends through a descriptor of its own for the socket, so the caller may
  // close or replace udpSocket's descriptor at any time. Work thread.
  static void Start(CEngineContext& ctx, int udpSocket);
  // Unpublishes the running thread, ends it (waits for it) and drops the published reference.
  // Work thread.
  static void Stop(CEngineContext& ctx);
  // The published thread with a reference taken for the caller (Release it), or null. Any thread.
  static CUdpRecvThread* Acquire(CEngineContext& ctx);

  // sendto on the shared socket, from any thread that holds a reference. Bytes sent or -1.
  int SendUdpPacket(const unsigned char* data, int length, const sockaddr_in* to);

  // Record pool (shared with the tracker session and the transport).
  static stZRS_UDP_PACKET* GetZrsUdpMemBuf();
  static void AddZrsUdpMemBuf(stZRS_UDP_PACKET* p);
  static void AddZrsUdpMemBuf(stZRS_UDP_PACKET** pp, int count);
  static void AddZrsUdpMemBuf(std::vector<stZRS_UDP_PACKET*>& v);

  int GetSocket() const { return m_nSocket; }

  // IEngineDatagramReceiver: a datagram of the engine's network, queued for the thread.
  void OnDatagram(const sockaddr_in& from, const uint8_t* data, int len) override;

 protected:
  CUdpRecvThread(CEngineContext& ctx, int udpSocket);  // starts its thread
  ~CUdpRecvThread() override;
  int init() override;
  int run() override;

 private:
  // What one pass of reads hands on: transport datagrams (records that point into the read
  // buffers) and the count of control packets given to the tracker session.
  struct ReadState {
    std::vector<stZRS_UDP_PACKET*> views;  // kViewBatch records, reused
    std::vector<stZRS_UDP_PACKET*> batch;  // the views in use, in arrival order
    int controlCount = 0;
    bool controlPending = false;
  };
  // Transport datagrams handed over at once at most.
  static constexpr size_t kViewBatch = 64;

  void FlushTransport(std::vector<stZRS_UDP_PACKET*>& batch);
  // Sorts one datagram: control packets to the tracker session, probes echoed, transport
  // datagrams into the batch (handed over when it is full).
  void Dispatch(const sockaddr_in& from, uint8_t* data, int len, uint64_t now, ITrackerSession* tracker, ReadState& st);
  // Spins until the socket is readable or a message is queued (true) or the spin ends (false).
  bool SpinReadable();

  // The loop of a thread on an engine network.
  void RunOnNet(ReadState& st);

  CEngineContext& m_ctx;
  int m_nSocket;
  // On an engine network: the network, the address bound there and the datagrams it handed
  // over, not yet sorted.
  IEngineDatagramNet* const m_pNet;
  const sockaddr_in m_localAddr;
  bool m_bBound = false;
  struct NetDatagram {
    sockaddr_in from;
    std::vector<uint8_t> bytes;
  };
  std::mutex m_netLock;
  std::vector<NetDatagram> m_vecNetIn;  // guarded by m_netLock
};

// Gives a record back to the pool (null is ignored); usable after the thread has ended.
void ReturnZrsUdpRecord(stZRS_UDP_PACKET* p);
// Records held by the pool (tests).
int GetZrsUdpPoolSize();
