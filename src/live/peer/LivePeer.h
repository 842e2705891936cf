// CLivePeer: one remote peer of a live channel: its connection set-up (TCP, reliable UDP or
// the tracker's negotiation relay), the 80-byte live handshake and the live peer messages.
#pragma once

#include <cstdint>

#include "port/RefBase.h"

class CLiveSocket;
class CPortLock;
class ILivePeerChannel;
class IZrUdxConnect;

// Connection states.
enum : uint8_t {
  kLivePeerIdle = 0,
  kLivePeerNegotiating = 1,   // negotiation request sent
  kLivePeerReconnectAsked = 2,
  kLivePeerConnecting = 3,
  kLivePeerConnected = 4,
  kLivePeerDestroyPending = 5,
  kLivePeerDestroyed = 6,
  kLivePeerDroppedWithChannel = 8,
};

// Roles a handshake announces.
enum : uint8_t { kLiveRoleSource = 1, kLiveRoleRelay = 2, kLiveRoleClient = 3 };

// Everything runs on the channel's live thread; the reference count starts at 1, held by the
// channel's peer list. Posted messages (1648, 1754-1757, 2084) carry a reference of their own.
class CLivePeer : public CRefBase {
 public:
  // pPacketLock, pSecondLock: the live thread's two locks, handed to the socket.
  CLivePeer(ILivePeerChannel* pChannel, CPortLock* pPacketLock, CPortLock* pSecondLock);

  // ---- Identity and addresses ----
  void SetPeerId(const uint8_t peerId20[20]);
  void SetIpPortInfo(int nNatType, uint32_t dwExternalIP, uint16_t wExternalPort, uint32_t dwLocalIP,
                     uint16_t wLocalPort);
  const uint8_t* GetPeerId() const;
  uint32_t GetUID() const;
  uint32_t GetVersion() const;
  uint8_t GetRole() const;
  int GetNatType() const;
  uint32_t GetExternalIP() const;
  uint32_t GetLocalIP() const;
  uint16_t GetExternalPort() const;
  uint16_t GetLocalPort() const;
  bool IsResServer() const;  // capability bit 6
  // Connection-setup flags the channel sets from an accepted connection or a negotiation.
  void SetMayNegotiate(bool b);
  void SetReconnectAllowed(bool b);
  void SetNegotiationBarred(bool b);
  void SetUdxMode(bool bUdx);       // the next attempt uses reliable UDP (and the peer supports it)
  void SetUdxEncrypted(bool b);

  // ---- State ----
  uint8_t GetState() const;
  void SetState(uint8_t nState);
  // The tick (ms) when the current connection attempt started.
  uint64_t GetAttemptTick() const;

  // ---- Connection set-up ----
  // pTransport: null, "udx", "tcp" or "udp". 1 when an attempt or a negotiation is under way.
  int MakeConnection2Peer(const char* pTransport, bool bCheckThrottle);
  void AttachMainSocket(int fd);
  void AttachUdxConn(IZrUdxConnect* pConn);
  void AttachInitData(const uint8_t* pData, int nLen);

  // ---- Socket events (the socket calls them on the live thread) ----
  void OnConnect(CLiveSocket* pSocket, int nError);
  // 1 when a message was handled and more may follow.
  int OnReceive(CLiveSocket* pSocket);
  // 1 when the peer added data to send.
  int OnSend(CLiveSocket* pSocket);
  void OnClose(CLiveSocket* pSocket);

  // ---- Reliable-UDP events as live-thread messages 1754-1757 ----
  // Each drops the reference the posting took (on the peer, and on the socket where given).
  void UdxOnConnectCallback(int nError);
  void UdxOnReceiveCallback(CLiveSocket* pSocket);
  void UdxOnSendCallback(CLiveSocket* pSocket);
  void UdxOnCloseCallback(CLiveSocket* pSocket);
  // Takes a reference, posts to the channel's thread, drops it when the post fails; 1 or 0.
  int PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam);

  // ---- Messages ----
  int Send_Handshake(bool bFlush);
  int Send_DataID(bool bForce, bool bFlush);
  int Send_BitField();
  int Send_Have(uint64_t id, uint32_t nLen, bool bKeyFrame);
  int Send_BaseIndex(uint64_t id, uint16_t nExcess, uint16_t nKeep);
  int RequestPiecesWrapper(int nCount);
  // nPiece 0xFFFF: every piece of the block.
  void CancelMyRequest(uint64_t id, uint16_t nPiece, bool bSendCancel, bool bRelease);
  void CancelPeerRequest(uint64_t id, uint16_t nPiece, bool bSendPeerCancel);
  void DiscardMyRequest(uint64_t llLimit, bool bSendCancel);

  // ---- Teardown ----
  void ClearRequestingPieces();
  void ResetIndex();      // a new stream generation
  void CloseSockets();
  void ApartConnection();

  // ---- Per-second work and figures ----
  void UpdateFlow();
  uint32_t GetAvgBpsIn();
  uint32_t GetAvgBpsOut();
  uint32_t GetLastBpsIn() const;
  uint32_t GetLastBpsOut() const;
  // The 36-byte peer address record: peer id, external IP, local IP, external port, local
  // port, NAT type, 3 zero bytes.
  void FillPeerAddr(uint8_t out36[36]) const;
  int IsAuthenticated() const;
  int IsTcpConnect() const;
  int IsSourceOrSuperNodePeerType() const;
  int GetUdxConnRTT(int& nRtt1, int& nRtt2) const;
  int HasBlock(uint64_t id) const;
  uint64_t GetPeerBaseIndex() const;  // m_llPeerBaseIndex
  uint64_t GetPeerDataID() const;
  // The same-firewall flag (set when an accepted peer's external IP equals the engine's).
  bool IsSameFirewall() const;

 protected:
  ~CLivePeer() override;

 private:
  // The peer's own fields and helpers are added here by its implementation.
};
