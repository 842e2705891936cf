// ITrackerHost: everything the tracker session needs from the rest of the engine (identity,
// settings, tracker choice, the shared UDP socket, and where replies and relayed messages go).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tracker/TrackerPacket.h"

class CZrIdea;
struct stZRS_UDP_PACKET;

class ITrackerHost {
 public:
  virtual ~ITrackerHost() = default;

  // Identity and addresses (host-order IPv4).
  virtual void GetPeerId(uint8_t out20[20]) = 0;
  virtual int GetNatType() = 0;
  virtual ZrsAddr GetExternalAddr() = 0;
  virtual ZrsAddr GetLocalAddr() = 0;
  virtual void SetExternalAddr(uint32_t ip, uint16_t port, bool setPort) = 0;
  virtual uint16_t GetInstallDays() = 0;
  virtual uint32_t GetOperChap() = 0;
  virtual uint32_t GetSubOperChap() = 0;

  // Envelopes: the packet-header encipherment switch, the engine's own header and the
  // default-key cipher; the relay mode the tracker set.
  virtual bool IsHeaderCryptOn() = 0;
  virtual void GetPacketHeader(uint8_t out10[10]) = 0;
  virtual const CZrIdea& GetDefaultCipher() = 0;
  virtual int GetRelayMode() = 0;

  // Trackers (dotted texts): the logon tracker of a peer id, the announce tracker of a hash,
  // whether a tracker list is known, whether an address is one of the listed trackers.
  virtual bool HasTrackerList() = 0;
  virtual bool GetLogonTrackerAddr(const uint8_t peerId20[20], std::string& out) = 0;
  virtual bool GetAnnounceTrackerAddr(const uint8_t hash20[20], std::string& out) = 0;
  virtual bool IsTrackerAddr(uint32_t ip) = 0;
  // The statistics server: host text and port.
  virtual std::string GetStatServer(uint16_t& port) = 0;

  // The shared UDP socket; bytes sent or -1. Received records go back to their pool here.
  virtual int SendUdp(const uint8_t* data, int len, const sockaddr_in& to) = 0;
  // False when the host's network carries no TCP (an engine network in one process): no
  // packet goes to a tracker over TCP then.
  virtual bool CanUseTcp() { return true; }
  virtual void ReturnRecvRecord(stZRS_UDP_PACKET* rec) = 0;

  // Keep-alive figures: flow averages and connection counts into body; the application's
  // details and the day's system-message ids into details (false: no details).
  virtual void GetFlowFigures(ZrsKeepAliveBody& body) = 0;
  virtual bool GetKeepAliveDetails(ZrsKeepAliveDetails& details) = 0;

  // A logon reply (UDP or TCP, values already adjusted): apply settings, feature word and
  // strategy, tell the application and the films that the tracker is online.
  virtual void OnLogonReply(const ZrsLogonReply& reply, bool viaTcp) = 0;
  // The tracker sees a new external IPv4: restart the NAT test.
  virtual void OnExternalIpChanged(uint32_t ip, uint16_t port) = 0;
  // System pop-ups: whether the application listens, the day's record (true when new), and
  // passing one to the application.
  virtual bool HasAppSink() = 0;
  virtual bool OnPopSysMsgReceive(uint16_t id) = 0;
  virtual void ShowPopSysMsg(const ZrsPopRecord& rec) = 0;

  // Announce replies of event-2 announces. UDP: true when the film or channel kept the record
  // (it gives it back to the receive pool itself). TCP: data is copied by the callee.
  virtual bool DeliverFilmReply(const uint8_t hash20[20], stZRS_UDP_PACKET* rec) = 0;
  virtual bool DeliverLiveReply(stZRS_UDP_PACKET* rec) = 0;
  virtual void DeliverFilmTcpReply(const uint8_t hash20[20], const uint8_t* data, int len) = 0;
  virtual void DeliverLiveTcpReply(const uint8_t hash20[20], const uint8_t* data, int len) = 0;

  // Messages between peers: a received 21 or 50 body (UDP), a relayed frame from a tracker's TCP
  // link (8-byte frame head included), and the probe sent before relaying from behind a NAT.
  virtual void OnPeerMessage(const uint8_t* body, int len, const sockaddr_in& from) = 0;
  virtual void OnTcpRelayFrame(const uint8_t* frame, int len) = 0;
  virtual void SendProbe(uint32_t ip, uint16_t port) = 0;
  // From any thread: the thread that runs the session looks at its hand-over lists now
  // (the engine's work thread); the default does nothing (a test drives the session itself).
  virtual void WakeSessionThread() {}
};
