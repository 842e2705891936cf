// CConnection: the byte pipe under one remote peer: a TCP socket or one reliable-UDP stream, with
// receive and send buffering, optional RC4 in both directions, byte counters for rates and budgets.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/peer/PeerWire.h"
#include "port/PortLock.h"
#include "port/PortSocket.h"
#include "port/RefBase.h"
#include "udx/IZrUdxConnect.h"

class CEngineContext;
class ARC4Encryptor;
class ARC4Decryptor;
class CConnection;
class CPortLock;

// What the connection calls back on its owner (the peer object), on the session thread.
class IConnectionOwner {
 public:
  // Parses one whole message at the front of the receive buffer: 1 when one was consumed.
  virtual int OnConnReceive(CConnection* pConn) = 0;
  // The socket can take more: queue the next piece if any.
  virtual int OnConnSend(CConnection* pConn) = 0;
  virtual void OnConnConnect(CConnection* pConn, int nError) = 0;
  virtual void OnConnClose(CConnection* pConn) = 0;
  // Bytes received in one receive call (the film session's incoming budget).
  virtual void AddFileSessionInFlow(uint32_t nBytes) = 0;
  // The owner is a seed server (its received bytes count as resource bytes).
  virtual bool IsResServerOwner() const = 0;
  // A reliable-UDP event (messages 1754 to 1757) for the session thread. Called on a transport
  // thread under the connection's stream lock: it only posts, taking its references first, and
  // returns the post's result.
  virtual int PostConnEvent(CConnection*, int32_t /*nMsgID*/, intptr_t /*param*/) { return 0; }

 protected:
  ~IConnectionOwner() = default;
};

class CConnection : public CPortSocket, public IZrUdxConnectSink, public CRefBase {
 public:
  enum { kStateClosed = 0, kStateConnecting = 1, kStateConnected = 2 };
  // Event mask bits.
  enum : long { kEvRead = 1, kEvWrite = 2, kEvAccept = 8, kEvConnect = 16, kEvClose = 32 };
  static constexpr uint32_t kInitialBufLen = 4096;
  // Bytes asked of the socket per read, straight into the receive buffer.
  static constexpr uint32_t kReadChunk = 65536;
  // Small messages sent without a flush wait until this many bytes are buffered.
  static constexpr uint32_t kCoalesceLimit = 1024;
  // Pieces are gathered up to this many unsent bytes and written with one send: large enough
  // that a write costs little per piece, small enough to keep a turn short.
  static constexpr uint32_t kSendBatch = 65536;
  // Unread bytes kept at most: the largest message plus one read chunk. Past it reading
  // stops, and a peer whose unread bytes stay at the limit is closed.
  static constexpr uint32_t kMaxRecvBuffered = kMaxPeerMessageLen + 4 + kReadChunk;
  // Unsent bytes kept at most: room for a piece message with its trailer and many times the
  // protocol's replies. A peer that lets more pile up does not read: its link is closed.
  static constexpr uint32_t kMaxSendBuffered = 4u << 20;
  // Whole messages handed to the owner per receive or send callback. One link cannot hold the
  // session thread: what is left stays buffered (the peer's sending stalls on its TCP window)
  // and the link is re-armed to go on at the next readiness pass. Honest transfers carry far
  // fewer messages per turn: the receive buffer holds about 33 pieces of 4 KiB.
  static constexpr uint32_t kMaxMessagesPerTurn = 256;

  CConnection(CEngineContext& ctx, IConnectionOwner* pOwner, CPortLock* pPacketLock, CPortLock* pSecondLock);
  CEngineContext& Context() const { return m_ctx; }

  // ---- CPortSocket callbacks (session thread; for a stream, from messages 1754 to 1757) ----
  int OnClose(int nErrorCode) override;
  int OnConnect(int nErrorCode) override;
  int OnReceive(int nErrorCode) override;
  int OnSend(int nErrorCode) override;

  // 1 when the bytes went out or were buffered for coalescing; 0 when buffered behind a
  // blocked socket, not connected, or len 0. Bytes that would pass kMaxSendBuffered close
  // the link as an error (the owner hears OnConnClose) and return 0.
  int SendData(const uint8_t* pData, uint32_t len, bool bFlush);
  // 1 when bytes were waiting and a send was tried.
  int FlushSendData();
  // Room for len bytes at the end of the send buffer, to be filled in place and then handed to
  // CommitSend (no other send in between). Null when not connected, len is 0 or the room cannot
  // be had; bytes that would pass kMaxSendBuffered close the link as SendData does.
  uint8_t* ReserveSend(uint32_t len);
  // Queues the len bytes written at ReserveSend's pointer (enciphered in place on an enciphered
  // link). Nothing is written to the socket: callers flush when their batch is done.
  void CommitSend(uint32_t len);
  const uint8_t* GetData() const { return m_pRecvBuf.get() + m_dwReadOffset; }
  uint8_t* GetMutableData() { return m_pRecvBuf.get() + m_dwReadOffset; }
  uint32_t GetDataLength() const { return m_dwRecvLen; }
  uint32_t GetSendLength() const { return m_dwSendLen; }
  void DiscardRecvBuf(uint32_t n);
  void DiscardSendBuf(uint32_t n);
  bool IsCanSendData(int) const { return m_dwSendLen == 0; }
  // Records the event mask; the write bit arms the socket's send readiness.
  int AsyncSelect(long lMask);
  long GetEventMask() const { return m_lEventMask; }
  // Messages left for the next turn once the per-turn budget ran out.
  bool HasRecvBacklog() const { return m_bRecvBacklog; }

  // Starts a TCP connect (state 1). Result of the socket's connect (-1 with EINPROGRESS
  // is the normal case); -1 at once when no socket could be made.
  int ConnectTcp(const char* pIP, unsigned short nPort);
  // Adopts an accepted TCP descriptor on the calling thread: state 2.
  int AttachTcp(int fd);
  // ---- Reliable-UDP stream ----
  // Adopts a stream (an accepted one, already open: state 2); any previous stream is dropped.
  void AttachUdx(IZrUdxConnect* pStream);
  // Opens a stream to pIP:nPort through the engine's transport (enciphered when bEncrypt), with
  // the strategy's send window and congestion method. 1 when the attempt started; the outcome
  // comes as message 1754 or 1756.
  int UdxConnect(const char* pIP, unsigned short nPort, const uint8_t* pData, int len, bool bEncrypt);
  bool IsUdx() const { return m_pUdx != nullptr; }
  // The error of the stream's last close (0 by the peer, 3 time-out, 5 peer restarted; -1 none).
  int GetUdxCloseError() const { return m_nUdxCloseError.load(); }
  // Message 1755 arrived: the next room notice may be posted.
  void ClearSendNotice() { m_bSendNoticePending.store(false); }
  // A close that came before an owner was set (an accepted stream on its way to its film).
  bool TakeEarlyClose();
  // Stream callbacks (transport threads): they only queue packets and post.
  int OnUdxConnect(int error, IUdxPacket* packet) override;
  int OnUdxReceive(IUdxPacket* packet) override;
  int OnUdxReceiveMsg(IUdxPacket* packet) override { return OnUdxReceive(packet); }
  void OnUdxSend(int room) override;
  void OnUdxClose(int error) override;

  // Bytes that came before this connection existed (listener's first read).
  void AttachInitData(const uint8_t* pData, uint32_t len);
  // 1 when at least 68 bytes are buffered: classifies (and deciphers in place) the
  // handshake at the front with the engine-wide cipher.
  int CheckBTProtocol(uint32_t uid, bool& bEnciphered, bool& bStdProtocol);
  // Takes ownership of both states and deciphers the unread bytes already buffered.
  void SetARC4Cryptor(ARC4Encryptor* pEnc, ARC4Decryptor* pDec);
  bool HasEncryptor() const { return m_pEncryptor != nullptr; }

  void UpdateBps();
  uint32_t GetRecvBps() const { return m_dwRecvBps; }
  uint32_t GetSendBps() const { return m_dwSendBps; }
  uint64_t GetTotalReceived() const { return m_u64TotalRecv; }

  void Close();            // state 0 and the socket closed
  void CloseAndRelease();  // the socket closed, state kept
  int GetConnState() const { return m_nState; }
  void SetOwner(IConnectionOwner* pOwner);
  IConnectionOwner* GetOwner() const { return m_pOwner; }
  bool IsPrivatePeer() const { return m_bPrivatePeer; }
  // Remote address learnt at connect or attach (host order; 0 unknown).
  uint32_t GetRemoteIP() const { return m_dwRemoteIP; }
  uint16_t GetRemotePort() const { return m_wRemotePort; }
  // The stream's minimum and smoothed round trip (ms): 0 for TCP links and private peers.
  int GetUdxConnRTT(int& a, int& b) const;

 protected:
  ~CConnection() override;

 private:
  bool EnsureRecvRoom(uint32_t extra);
  bool EnsureSendRoom(uint32_t extra);
  void AppendRecv(const uint8_t* pData, uint32_t len, bool bDecipher);
  // Sends what waits: 1 all sent, 0 part or nothing sent (re-armed), -1 error (closed).
  int SendPending();
  void LearnRemoteAddress();
  void LearnUdxRemoteAddress();
  void AfterReceive(uint32_t nNewBytes);
  // Moves the packets the transport delivered into the receive buffer; false when the peer
  // floods beyond what the owner can take (the link was closed).
  bool TakeUdxPackets(uint32_t& got);
  // Forgets the stream: its sink is cleared, pending packets go back to the pool and the stream is
  // destroyed a few seconds later (this object stays alive until then).
  void DropUdx();
  // Posts a stream event through the owner (under m_lockUdx).
  bool PostUdx(int32_t nMsgID, intptr_t param);
  // Hands buffered messages to the owner, at most kMaxMessagesPerTurn. True when the budget ran
  // out with bytes still buffered and the owner still taking them (m_bRecvBacklog set).
  bool HandBufferedToOwner();
  // Sends what waits, lets the owner queue more, and arms or disarms the send readiness.
  int SendTurn();

  CEngineContext& m_ctx;
  IConnectionOwner* m_pOwner;
  ARC4Encryptor* m_pEncryptor;
  ARC4Decryptor* m_pDecryptor;
  CPortLock* m_pPacketLock;
  CPortLock* m_pSecondLock;
  std::unique_ptr<uint8_t[]> m_pRecvBuf;
  uint32_t m_dwRecvLen;
  uint32_t m_dwReadOffset;
  uint32_t m_dwRecvCapacity;
  std::unique_ptr<uint8_t[]> m_pSendBuf;
  uint32_t m_dwSendLen;
  uint32_t m_dwSendOffset = 0;  // unsent bytes start here; moved to the front only when room is needed
  uint32_t m_dwSendCapacity;
  uint32_t m_dwRecvPeriod, m_dwSendPeriod;
  uint32_t m_dwRecvBps, m_dwSendBps;
  uint64_t m_u64TotalRecv;
  int m_nState;
  long m_lEventMask;
  bool m_bRecvBacklog;  // buffered messages wait for the next turn; the send readiness is armed
  bool m_bPrivatePeer;
  uint32_t m_dwRemoteIP;
  uint16_t m_wRemotePort;
  // The stream and what its callbacks touch, guarded by m_lockUdx. The session thread is the only
  // writer of m_pUdx and m_pOwner (under the lock) and reads them without it.
  CPortLock m_lockUdx;
  IZrUdxConnect* m_pUdx = nullptr;
  std::vector<IUdxPacket*> m_vecPending;
  bool m_bRecvNoticePending = false;
  bool m_bEarlyClose = false;
  std::atomic<bool> m_bWantWrite{false};
  std::atomic<bool> m_bSendNoticePending{false};
  std::atomic<int> m_nUdxCloseError{-1};
};
