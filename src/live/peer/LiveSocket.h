// CLiveSocket: the byte pipe of one live peer connection, a non-blocking TCP socket or one
// reliable-UDP stream, behind one receive buffer, one send buffer and the same event handlers.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "port/PortSocket.h"
#include "port/RefBase.h"
#include "udx/IZrUdxConnect.h"

class CLivePeer;
class CLiveUdxGate;
class ILiveEngineServices;
class CPortLock;

// TCP events come from the select loop of the live thread that created or attached the
// socket; stream events come on the transport's data thread, where they only queue packets
// and post messages 1754-1757 through the peer (references taken first), so buffers, state
// and the peer are touched on the live thread only. One reference is held by the peer. A
// stream calls the socket through a gate that outlives it (callbacks the transport began
// before the stream was given up find the gate empty).
class CLiveSocket : public CPortSocket, public IZrUdxConnectSink, public CRefBase {
 public:
  enum { kStateClosed = 0, kStateConnecting = 1, kStateConnected = 2 };
  // Event masks: read, write (room to send), close bits; the start mask also has accept
  // and connect bits.
  static constexpr long kEvWrite = 2;
  static constexpr long kMaskStart = 0x39;
  static constexpr long kMaskIdle = 0x21;
  static constexpr long kMaskWantSend = 0x23;
  static constexpr uint32_t kInitialBufLen = 4096;
  // Bytes asked of a TCP socket per read.
  static constexpr uint32_t kReadChunk = 5120;
  // Small writes without a flush wait until this many bytes are pending.
  static constexpr uint32_t kGatherLimit = 1024;
  // A TCP receive pass hands the buffered messages to the peer each time this many unread
  // bytes have gathered, so a fast sender never makes the buffer grow past one message.
  static constexpr uint32_t kRecvBatch = 65536;
  // Unsent bytes kept at most: a peer that lets more pile up does not read; it is closed.
  static constexpr uint32_t kMaxSendBuffered = 8u << 20;

  // pServices: the engine whose transport, pools and byte budgets the socket uses (never null).
  CLiveSocket(CLivePeer* pPeer, ILiveEngineServices* pServices, CPortLock* pPacketLock, CPortLock* pSecondLock);

  // ---- Event handlers (live thread) ----
  int OnClose(int nErrorCode) override;
  int OnConnect(int nErrorCode) override;
  int OnReceive(int nErrorCode) override;
  int OnSend(int nErrorCode) override;

  // ---- Sending and receiving ----
  // Appends to the send buffer (connected, len > 0); sends at once when bFlush is set or
  // kGatherLimit bytes are pending. 1 when everything pending went out (or, without a flush,
  // was only gathered), 0 otherwise.
  int SendData(const uint8_t* pData, uint32_t nLen, bool bFlush);
  // Runs the send handler when bytes are pending: 1 then, else 0.
  int FlushSendData();
  // Sends what is pending once, without asking the peer for more (for the peer's own send
  // handler): 1 when nothing is left.
  int SendBuffered();
  int IsCanSendData(int) const { return m_dwSendLen == 0 ? 1 : 0; }
  uint32_t GetSendLength() const { return m_dwSendLen; }
  const uint8_t* GetData() const { return m_pRecvBuf.get() + m_dwRecvOffset; }
  uint32_t GetDataLength() const { return m_dwRecvLen; }
  // Consumes n unread bytes (all of them when n >= the length).
  void DiscardRecvBuf(uint32_t n);
  // Bytes read elsewhere (an accepted connection's first data), counted as received.
  void AttachInitData(const uint8_t* pData, uint32_t nLen);

  // ---- Connections ----
  // A new TCP socket on the calling live thread connecting to ip:port (state 1). 1 when the
  // connect started (its outcome comes as OnConnect), 0 when it failed at once.
  int ConnectTcp(const char* pIP, uint16_t nPort);
  // Adopts an accepted TCP descriptor on the calling live thread (state 2).
  int AttachTcp(int fd);
  // Destroys any stream held, keeps pStream (an accepted, open stream: state 2) and becomes
  // its sink.
  void AttachUdx(IZrUdxConnect* pStream);
  // Opens a stream to host:port through the engine's transport with its configured send
  // window and congestion method (state 1). 1 when the attempt started.
  int UdxConnect(const char* pHost, uint16_t nPort, const uint8_t* pData, int nLen, bool bEncrypted);
  // State 0; the stream destroyed or the descriptor closed.
  void Close();
  // The stream destroyed or the descriptor closed; the state kept.
  void CloseAndRelease();
  // Keeps the mask. TCP: send events exactly when bit 1 is set. Stream with bit 1: message
  // 1755 when the stream has room.
  int AsyncSelect(long lMask);
  long GetEventMask() const { return m_lMask.load(std::memory_order_acquire); }
  // The peer lets go of the socket (its teardown): no further calls reach it.
  void DetachPeer();

  // ---- Figures ----
  void UpdateBps(uint32_t nSeconds);
  uint32_t GetRecvBps() const { return m_dwRecvBps; }
  uint32_t GetSendBps() const { return m_dwSendBps; }
  // The stream's two round-trip values; 0 for TCP or a private remote address.
  int GetUdxConnRTT(int& nRtt1, int& nRtt2) const;
  int GetState() const { return m_nState; }
  bool IsUdx() const { return m_pUdx != nullptr; }
  bool IsPrivateAddr() const { return m_bPrivateAddr; }
  // The remote address learnt at connect or attach, host order; 0 while unknown.
  uint32_t GetRemoteIP() const { return m_dwRemoteIP; }
  uint16_t GetRemotePort() const { return m_wRemotePort; }

  // ---- Transport callbacks (data thread) ----
  int OnUdxConnect(int error, IUdxPacket* packet) override;
  int OnUdxReceive(IUdxPacket* packet) override;
  int OnUdxReceiveMsg(IUdxPacket* packet) override;
  void OnUdxSend(int room) override;
  void OnUdxClose(int error) override;
  // Message 1755 was handled: the next room notice may be posted.
  void ClearSendNotice() { m_bSendNoticePending.store(false, std::memory_order_release); }

 protected:
  ~CLiveSocket() override;

 private:
  bool GrowRecv(uint32_t nExtra);
  bool GrowSend(uint32_t nExtra);
  void CompactRecv();
  // Sends what is pending once: 1 all taken, 0 part or nothing taken (waits for room), -1
  // an error (the close handler ran).
  int SendPending();
  // Lets the peer add data and sets the mask after it.
  void PeerFill();
  void LearnRemote(const sockaddr_in& addr);
  // Moves queued stream packets into the receive buffer; the bytes appended.
  uint32_t TakeUdxPackets();
  // Gives up the stream: sink cleared, queued packets back to the pool, stream destroyed.
  void DropUdx();
  // Posts a stream event through the peer, with a reference on this socket when bWithSocket;
  // under the packet-queue lock.
  bool PostLocked(uint32_t nMsgId, intptr_t lParam, bool bWithSocket);
  // Counts bytes of one receive pass against the engine-wide budget and statistics.
  void CountReceived(uint32_t nBytes);
  // Hands buffered messages to the peer while it takes them; false when the peer let go.
  bool HandToPeer();

  CLivePeer* m_pPeer;  // live thread; cleared under the packet-queue lock
  ILiveEngineServices* const m_pSvc;
  CPortLock* m_pPacketLock;
  CPortLock* m_pSecondLock;
  IZrUdxConnect* m_pUdx = nullptr;        // set and cleared under the packet-queue lock
  CLiveUdxGate* m_pGate = nullptr;        // the stream's sink, forwarding to this socket (live thread)
  std::vector<IUdxPacket*> m_vecPackets;  // guarded by the packet-queue lock
  bool m_bDataPending = false;            // guarded by the packet-queue lock
  std::atomic<bool> m_bSendNoticePending{false};

  std::unique_ptr<uint8_t[]> m_pRecvBuf;
  uint32_t m_dwRecvCapacity;
  uint32_t m_dwRecvLen = 0;
  uint32_t m_dwRecvOffset = 0;
  std::unique_ptr<uint8_t[]> m_pSendBuf;
  uint32_t m_dwSendCapacity;
  uint32_t m_dwSendLen = 0;

  uint32_t m_dwRecvPeriod = 0, m_dwSendPeriod = 0;
  uint32_t m_dwRecvBps = 0, m_dwSendBps = 0;
  int m_nState = kStateClosed;
  std::atomic<long> m_lMask{kMaskStart};
  bool m_bPrivateAddr = false;
  uint32_t m_dwRemoteIP = 0;
  uint16_t m_wRemotePort = 0;
};
