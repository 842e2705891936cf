// CNegotiationMgrEx: connection negotiation through the tracker: sends and reads the relayed
// download-file requests and responses and retry connects, filters duplicates, queues TCP copies.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/peer/NegotiationMsg.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/tracker/TrackerPacket.h"
#include "port/PortLock.h"

// Where relayed messages leave: the running tracker session in the engine, a recorder in tests.
class INegotiationPort {
 public:
  // The tracker session's SendMsg2Peer; body with its length (texts include their zero byte).
  virtual bool SendMsg2Peer(int kind, const uint8_t* target20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
                            const uint8_t* body, int len) = 0;
  // The tracker enabled message relaying in its logon reply.
  virtual bool IsRelayEnabled() = 0;
  // No tracker session runs (the send operations then report 0).
  virtual bool HasTrackerSession() = 0;

  virtual ~INegotiationPort() = default;
};

class CNegotiationMgrEx final : public INegotiationSender {
 public:
  static constexpr uint64_t kDupKeepMs = 279999;
  static constexpr uint64_t kDupPurgeEveryMs = 300000;
  static constexpr size_t kMaxDupEntries = 65536;
  static constexpr size_t kMaxQueuedTcpPackets = 1024;

  explicit CNegotiationMgrEx(CEngineContext& ctx);
  ~CNegotiationMgrEx();

  // ---- Sending (each: 1 without sending when relaying is off, 0 without a tracker session,
  // else the tracker session's answer) ----
  int DownloadFileReq(const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
                      const char* payload, const char* transport);
  int DownloadFileRsp(const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
                      const char* payload, const char* extra, uint32_t code);
  int DownloadFileRsp2(const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
                       const uint8_t infoHash[20], uint32_t code, const uint8_t* list, int listLen);
  int RetryConnect(const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port, uint32_t value,
                   const char* hashText, const char* transport);
  // This client's NAT type and addresses as the tracker and the listeners know them.
  void GetMyAddrInfo(NEG_ADDR_INFO& out) const;

  // ---- Receiving ----
  // A relayed message (from its protocol id on); overTcp: it came over the tracker's TCP link.
  int OnTrackerRecv(const uint8_t* pkt, int len, const sockaddr_in& from, bool overTcp);
  // Tracker TCP thread: a frame (4-byte big-endian total length, a second word, the message).
  void AddTcpPackets(const uint8_t* frame, int len);
  // Work thread, every pass: the queued frames are handled.
  void CheckTcpPackets();
  // Relayed messages wait for CheckTcpPackets.
  bool HasTcpPackets() const { return m_bTcpWaiting.load(); }
  int SendProbePacket(uint32_t, uint16_t) { return 1; }

  // The two hints a download-file request gives the facade.
  // Whether the sender's view of our address (fields 9 and 10) holds.
  static bool IsAddressViewValid(int senderNat, uint32_t seenIp, uint16_t seenPort, const NEG_ADDR_INFO& me);
  // Whether a reliable-UDP link can be tried.
  static bool IsUdxPossible(int ourNat, int senderNat, uint32_t field14);

  // ---- INegotiationSender (peer admission and the film sessions answer through these) ----
  void SendDownloadFileRsp(const DOWNLOAD_REQ_INFO& to, uint32_t code) override;
  void SendDownloadFileRsp2(const DOWNLOAD_REQ_INFO& to, uint32_t code,
                            const std::vector<ZRS_PEER_ADDR_INFO>& recs) override;

  // Tests: a port of their own (null: the tracker session), and a clean state.
  void SetPortForTest(INegotiationPort* port) { m_pTestPort = port; }
  void ResetForTest();
  size_t GetDupFilterSizeForTest() const { return m_mapDup.size(); }

 private:
  int Send(int kind, const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
           const uint8_t* body, int len);
  int SendText(int kind, const uint8_t* peerId20, uint32_t uid, int natType, uint32_t ip, uint16_t port,
               const std::string& text);
  bool IsDuplicate(uint32_t srcIp, uint32_t tid);
  void OnProDownloadFileReq(const ZrsPeerMsg& m);
  void OnProDownloadFileRsp(const ZrsPeerMsg& m);
  void OnProDownloadRetryConnect(const ZrsPeerMsg& m);
  void OnProDownloadFileRsp2(const ZrsPeerMsg& m);
  INegotiationPort* Port();

  CEngineContext& m_ctx;
  std::unique_ptr<INegotiationPort> m_pTrackerPort;  // the engine's tracker session
  INegotiationPort* m_pTestPort = nullptr;
  // Duplicate filter: (datagram source IP << 32 | transaction id) -> arrival time. Only the
  // thread that handles the tracker's datagrams uses it.
  std::map<uint64_t, uint64_t> m_mapDup;
  uint64_t m_u64NextPurge = 0;
  // TCP copies waiting for the work thread.
  CPortLock m_csTcp;
  std::vector<std::vector<uint8_t>> m_vecTcp;
  std::atomic<bool> m_bTcpWaiting{false};
};

