// The tracker session's host inside the engine (the context, the work and UDP receive threads,
// the live manager, the NAT test, the application sink) and the routing of replies to films and peers.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "engine/tracker/ITrackerHost.h"

class ITrackerSession;
struct stZRS_UDP_PACKET;

// Where announce replies of films and messages between peers go. The film sessions and the
// connection negotiation register one; without it film replies are dropped and messages ignored.
class ITrackerRouting {
 public:
  virtual ~ITrackerRouting() = default;
  // The film of that hash text (state below 8) takes the record (true) and gives it back to the
  // UDP receive pool itself, or leaves it (false).
  virtual bool DeliverFilmReply(const char* hashText, stZRS_UDP_PACKET* rec) = 0;
  // A reply over TCP for a film (state 7 or below): the callee copies the bytes.
  virtual void DeliverFilmTcpReply(const char* hashText, const uint8_t* data, int len) = 0;
  // A message of kind 21 or 50 that came over UDP (negotiation's OnTrackerRecv).
  virtual void OnTrackerRecv(const uint8_t* body, int len, const sockaddr_in& from) = 0;
  // A relayed message from a tracker's TCP link, as a frame (negotiation's AddTcpPackets).
  virtual void AddTcpPackets(const uint8_t* frame, int len) = 0;
  virtual void SendProbePacket(uint32_t ip, uint16_t port) = 0;
};

class CEngineContext;

// One engine's host of its tracker session.
class CEngineTrackerHost : public ITrackerHost {
 public:
  explicit CEngineTrackerHost(CEngineContext& ctx) : m_ctx(ctx) {}

  void GetPeerId(uint8_t out20[20]) override;
  int GetNatType() override;
  ZrsAddr GetExternalAddr() override;
  ZrsAddr GetLocalAddr() override;
  void SetExternalAddr(uint32_t ip, uint16_t port, bool setPort) override;
  uint16_t GetInstallDays() override;
  uint32_t GetOperChap() override;
  uint32_t GetSubOperChap() override;
  bool IsHeaderCryptOn() override;
  void GetPacketHeader(uint8_t out10[10]) override;
  const CZrIdea& GetDefaultCipher() override;
  int GetRelayMode() override;
  bool HasTrackerList() override;
  bool GetLogonTrackerAddr(const uint8_t peerId20[20], std::string& out) override;
  bool GetAnnounceTrackerAddr(const uint8_t hash20[20], std::string& out) override;
  bool IsTrackerAddr(uint32_t ip) override;
  std::string GetStatServer(uint16_t& port) override;
  int SendUdp(const uint8_t* data, int len, const sockaddr_in& to) override;
  bool CanUseTcp() override;
  void ReturnRecvRecord(stZRS_UDP_PACKET* rec) override;
  void GetFlowFigures(ZrsKeepAliveBody& body) override;
  bool GetKeepAliveDetails(ZrsKeepAliveDetails& details) override;
  void OnLogonReply(const ZrsLogonReply& reply, bool viaTcp) override;
  void OnExternalIpChanged(uint32_t ip, uint16_t port) override;
  bool HasAppSink() override;
  bool OnPopSysMsgReceive(uint16_t id) override;
  void ShowPopSysMsg(const ZrsPopRecord& rec) override;
  bool DeliverFilmReply(const uint8_t hash20[20], stZRS_UDP_PACKET* rec) override;
  bool DeliverLiveReply(stZRS_UDP_PACKET* rec) override;
  void DeliverFilmTcpReply(const uint8_t hash20[20], const uint8_t* data, int len) override;
  void DeliverLiveTcpReply(const uint8_t hash20[20], const uint8_t* data, int len) override;
  void OnPeerMessage(const uint8_t* body, int len, const sockaddr_in& from) override;
  void OnTcpRelayFrame(const uint8_t* frame, int len) override;
  void SendProbe(uint32_t ip, uint16_t port) override;
  void WakeSessionThread() override;

 private:
  CEngineContext& m_ctx;
};

// The engine's tracker session over the engine's host (the work thread makes it through the
// registered factory and deletes it); null when the engine has no host.
ITrackerSession* CreateEngineTrackerSession(CEngineContext& ctx);
