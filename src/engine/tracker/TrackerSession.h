// CTrackerSession: keeps the engine logged on to its tracker, announces films and channels,
// carries messages to peers and statistics reports, acknowledges, resends, and falls back to TCP.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/EngineServices.h"
#include "engine/tracker/TrackerPacket.h"
#include "port/PortLock.h"

class CTrackerTcpClient;
class ITrackerHost;
struct stZRS_UDP_PACKET;

// Session states.
enum : int {
  TRACKER_STATE_LOGGED_OFF = 0,
  TRACKER_STATE_LOGON_SENT = 1,
  TRACKER_STATE_ONLINE = 2,
  TRACKER_STATE_OFFLINE = 3,
};

class CTrackerSession : public ITrackerSession {
 public:
  static constexpr unsigned short kTrackerPort = 8080;
  static constexpr unsigned short kDefaultFallbackPort = 80;
  static constexpr uint64_t kResendMs = 3000;
  static constexpr int kMaxUdpSendings = 7;
  // Least time between two logons, however often they failed.
  static constexpr long kLogonGapSec = 121;
  static constexpr long kPopUpGapSec = 600;
  static constexpr uint64_t kDupFilterPurgeMs = 300000;
  static constexpr uint64_t kDupFilterKeepMs = 279999;
  // Entries the duplicate filter holds at most: beyond it a purge runs at once, and a filter
  // still full after it starts afresh.
  static constexpr size_t kMaxDupEntries = 65536;
  static constexpr long kAckedAnnouncePurgeSec = 300;
  static constexpr uint64_t kTcpClientLifeMs = 90000;
  static constexpr long kCustomListPurgeSec = 300;
  static constexpr long kCustomListKeepSec = 1800;
  static constexpr int kMaxCustomTrackers = 10;
  static constexpr int kPoolKeep = 100;
  // Largest body: it must fit a record behind its offset, packet header and TCP frame head.
  static constexpr int kMaxBody = 2048 - 2 - 10 - 8;

  // The session works through host (not owned; it must outlive the session).
  explicit CTrackerSession(ITrackerHost* host);
  ~CTrackerSession() override;
  CTrackerSession(const CTrackerSession&) = delete;
  CTrackerSession& operator=(const CTrackerSession&) = delete;

  // ITrackerSession (work thread, but for the two from the UDP receive thread).
  void RunCallBack(long now) override;
  uint64_t GetNextDueTick(uint64_t now) override;
  // 0 sent; -1 online or offline; -2 without a tracker list; -3 too soon after the last logon.
  int Login() override;
  void Logout() override;
  void AddZrsUdpRecvPackets(stZRS_UDP_PACKET* rec) override;
  void AddZrsUdpRecvPacketsEnd() override;
  void AddUdpPacketsReceived(int n) override { m_nUdpPacketsReceived.fetch_add(n); }

  // Any thread.
  int SendAnnounce2Tracker(const char* hash20, uint64_t first, uint64_t second, uint64_t third, int event, int, bool b0,
                           bool b1, bool b2, bool b3, bool b4, bool b5, unsigned value, int extraLen,
                           const unsigned char* extra) override;
  bool SendMsg2Peer(int kind, const char* target20, unsigned, int targetNatType, unsigned targetIp,
                    unsigned short targetPort, const char* payload, int len) override;
  int SendMsg2StatServer(unsigned short reportType, const char* payload, int len) override;

  // The session's record pool (records prepared with offset 2).
  stZRS_UDP_PACKET* GetMemPool();
  void AddMemPool(stZRS_UDP_PACKET* rec);
  void AddMemPool(std::vector<stZRS_UDP_PACKET*>& recs);
  void Add2WaitingSendPacketList(stZRS_UDP_PACKET* rec);
  void AddCustomTrackerList(const uint8_t hash20[20], const std::vector<uint32_t>& ips);
  bool GetCustomTrackerList(const uint8_t hash20[20], std::vector<uint32_t>& ips);
  CTrackerTcpClient* GetTrackerTcpClient(const char* ipText);
  static unsigned short GetTrackerTcpPort() { return kTrackerPort; }
  static bool IsLiveSession(const uint8_t hash20[20]);

  // The TCP port tried when the tracker's own port refuses (80 unless set).
  void SetFallbackPort(unsigned short port) { m_wFallbackPort = port; }
  unsigned short GetFallbackPort() const { return m_wFallbackPort; }

  // Replies that came over a tracker's TCP link (work thread, from CTrackerTcpClient).
  void OnTcpLogonReply(const ZrsLogonReply& reply);
  void OnTcpKeepAliveReply(uint32_t externalIp);
  void OnTcpLiveTrackerList(const uint8_t hash20[20], const uint8_t* data, int len, uint32_t flags);
  ITrackerHost* GetHost() const { return m_pHost; }
  void RecycleRecord(stZRS_UDP_PACKET* rec) { AddMemPool(rec); }

  // Figures for tests and diagnostics (work thread).
  int GetState() const { return m_nState.load(); }
  uint32_t GetKeepAliveInterval() const { return m_nKeepAliveInterval; }
  uint32_t GetOfflineTimeout() const { return m_nOfflineTimeout; }
  uint32_t GetMiniInterval() const { return m_nMiniInterval; }
  uint32_t GetLogonTrackerIp() const { return m_dwLogonTrackerIp; }
  int GetUdpPacketsReceived() const { return m_nUdpPacketsReceived.load(); }
  size_t GetResendQueueSize() const { return m_queResend.size(); }
  size_t GetAckedAnnounceCount() const { return m_vecAckedAnnounce.size(); }
  size_t GetTcpClientCount() const { return m_vecTcpClients.size(); }
  size_t GetDupFilterSize() const { return m_mapDupFilter.size(); }
  int GetLogonFailures() const { return m_nLogonFailures; }
  long GetLastLogon() const { return m_nLastLogon; }
  // A closed TCP client that carried the logon of Login and no logon reply came.
  void OnTcpLogonLost();

 private:
  uint32_t NextTransId(int advance = 1);
  // Builds a logon, logout, keep-alive or mini keep-alive into a record, seals it with the
  // engine's header and sends it to the logon tracker.
  stZRS_UDP_PACKET* MakeTrackerRecord(uint32_t action, int& bodyLen);
  void SendToLogonTracker(stZRS_UDP_PACKET* rec, bool keepForResend);
  void SendLogon(bool byLogin);
  void SendKeepAlive();
  void SendMiniKeepAlive();
  void SendAck(uint32_t tid, const sockaddr_in& to);
  void SendRecord(stZRS_UDP_PACKET* rec);
  bool SealForTracker(stZRS_UDP_PACKET* rec);
  bool AddressRecord(stZRS_UDP_PACKET* rec);

  void CheckOnlineStatus();
  void ProcessWaitingList();
  void ProcessResendQueue();
  void ResendOrGiveUp(stZRS_UDP_PACKET* rec);
  bool RelayUnansweredMessage(stZRS_UDP_PACKET* rec);
  bool ResendTcpPacket(stZRS_UDP_PACKET* rec);
  void PurgeDupFilter();
  // Records (ip, tid); true when it was seen within the keep time.
  bool IsDuplicate(uint32_t ip, uint32_t tid);
  void PurgeAckedAnnounces();
  void PurgeTcpClients();
  void PurgeCustomLists();

  void ProcessUdpPackets();
  // Returns true when the record was kept by its consumer.
  bool ProcessUdpPacket(stZRS_UDP_PACKET* rec);
  bool IsFromLogonTracker(const sockaddr_in& from) const;
  bool IsFromTracker(const sockaddr_in& from) const;
  void ProcessLogonReply(const ZrsLogonReply& reply, bool viaTcp);
  void ProcessKeepAliveReply(const uint8_t* body, int len);
  bool ProcessAnnounceReply(stZRS_UDP_PACKET* rec, const uint8_t hash[20], int event, uint32_t flags);
  void ResendLiveAnnounce(const uint8_t hash[20], int event, uint32_t flags, const std::vector<uint32_t>& ips);
  void OnLogonGivenUp();

  ITrackerHost* m_pHost;
  std::atomic<int> m_nState{TRACKER_STATE_LOGGED_OFF};
  long m_nCreateTime = 0;
  long m_nNow = 0;
  uint64_t m_u64Tick = 0;
  uint32_t m_nKeepAliveInterval = 180;
  uint32_t m_nOfflineTimeout = 900;
  uint32_t m_nMiniInterval = 30;
  long m_nLastReply = 0;
  long m_nLastKeepAlive = 0;
  std::atomic<long> m_nLastPacket2Tracker{0};  // also noted by senders on other threads
  long m_nLastLogon = 0;
  long m_nLastPopUp = 0;
  int m_nLogonFailures = 0;         // logons given up in a row
  uint32_t m_dwLogonTrackerIp = 0;  // host order
  std::string m_strLogonTracker;
  unsigned short m_wFallbackPort = kDefaultFallbackPort;
  std::atomic<int> m_nUdpPacketsReceived{0};

  // Transaction ids and the custom tracker lists share one lock.
  CPortLock m_csCounter;
  uint32_t m_dwTransId = 0;
  bool m_bTransIdSeeded = false;
  struct CustomList {
    long time = 0;
    std::vector<uint32_t> ips;  // host order
  };
  std::map<std::array<uint8_t, 20>, CustomList> m_mapCustomLists;
  long m_nCustomListPurge = 0;

  CPortLock m_csRecv;
  std::vector<stZRS_UDP_PACKET*> m_vecRecv;
  std::atomic<bool> m_bNewRecv{false};

  CPortLock m_csPool;
  std::vector<stZRS_UDP_PACKET*> m_vecPool;

  CPortLock m_csWaiting;
  std::vector<stZRS_UDP_PACKET*> m_vecWaiting;
  std::atomic<bool> m_bWaitingChanged{false};

  std::deque<stZRS_UDP_PACKET*> m_queResend;
  std::vector<stZRS_UDP_PACKET*> m_vecAckedAnnounce;
  long m_nAckedAnnouncePurge = 0;
  std::unordered_map<uint64_t, uint64_t> m_mapDupFilter;  // (ip << 32 | tid) -> tick
  uint64_t m_u64DupFilterPurge = 0;
  std::vector<CTrackerTcpClient*> m_vecTcpClients;
};
