// CPeerSet: the peers of one film session: connecting the peers a tracker names, spare
// and retry lists, seed servers and the boost, the per-second flow pass, peer removal,
// inbound links and peer lists, and the per-session counters and budgets.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/core/ThreadPayload.h"
#include "engine/peer/IPeerSession.h"
#include "engine/peer/MseCiphers.h"
#include "engine/tracker/TrackerPacket.h"

class CEngineContext;
class CConnection;
class CPerson;
class IEngineFileSession;
class CPortLock;
class CPortThread;

// A peer the engine knows of (tracker, negotiation, seed-server list).
struct RES_PEER_INFO {
  uint8_t peerId[20] = {};
  uint32_t nUID = 0;
  uint32_t nNatType = 0;
  uint32_t dwExternalIP = 0;  // host order
  uint32_t dwLocalIP = 0;
  uint16_t wExternalPort = 0;
  uint16_t wLocalPort = 0;
  uint16_t wThird = 0;
  uint8_t reserved[6] = {};
  bool bBits[8] = {};
  char szFamily[2] = {};
  char cSubType = '-';
  uint32_t nVersion = 0;
};

// An accepted link handed to the film session (message 1824). The descriptor is closed with
// the record unless a peer took it (fd -1).
struct ACCEPT_CONN_INFO final : public CThreadPayload {
  ACCEPT_CONN_INFO() = default;
  ~ACCEPT_CONN_INFO() override;
  ACCEPT_CONN_INFO(const ACCEPT_CONN_INFO&) = delete;
  ACCEPT_CONN_INFO& operator=(const ACCEPT_CONN_INFO&) = delete;
  int fd = -1;
  uint8_t handshake[68] = {};
  std::vector<uint8_t> data;  // the bytes received so far, handshake included
  MSE_CIPHERS ciphers;        // set when a stream-encryption exchange ran (data: handshake deciphered)
  // An accepted reliable-UDP stream instead of a descriptor: its connection (one reference, the
  // stream attached, no owner yet), closed with the record unless a peer took it.
  CConnection* pUdxConn = nullptr;
  bool bUdxEnciphered = false;  // the stream's link enciphers
  // The link was opened by a fetcher (handshake byte 21) of a film complete when it was
  // opened: it needs one of the engine's channels, and is refused (9) when none is free.
  bool bChannelRule = false;
};

class CPeerSet {
 public:
  static constexpr int kInitialMaxConnection = 15;
  static constexpr int32_t kUnlimited = 2147483647;
  // Links one remote address may hold in one film (different addresses, 127.0.0.K included,
  // count apart).
  static constexpr int kMaxLinksPerAddress = 4;
  // A connected peer that neither supplied pieces nor took any for this long is idle: it makes
  // room for a new link when the set is full.
  static constexpr uint64_t kIdleTrimMs = 60000;
  static constexpr uint64_t kQuietGraceMs = 5000;
  // A quiet link (no interest either way, no piece bytes either way) makes room for a new link
  // at once when the set is full, the longest-held first. An address two of whose links were
  // dropped as quiet or idle within kStrikeMemoryMs is refused for kAddressBarMs.
  static constexpr int kDropsToBar = 2;
  static constexpr uint64_t kStrikeMemoryMs = 600000;
  static constexpr uint64_t kAddressBarMs = 120000;
  static constexpr size_t kMaxStruckAddresses = 4096;
  // An address whose link we refused as full is turned away at the listener for
  // kRefusalMemoryMs (an honest peer waits ten seconds and more before it tries again); one
  // refused this many times within kRefusalMemoryMs is refused for kAddressBarMs.
  static constexpr int kRefusalsToBar = 8;
  static constexpr uint64_t kRefusalMemoryMs = 10000;
  // A link that took one of the engine's channels on a finished film and has asked for nothing
  // kChannelGraceMs after its handshake gives the channel back and goes: channels are for
  // fetchers.
  static constexpr uint64_t kChannelGraceMs = 5000;
  // A peer on the retry list is tried at most this many times; each wait doubles.
  static constexpr int kMaxRetryAttempts = 5;
  static constexpr size_t kMaxRetryPeers = 256;
  // Fetchers kept after the film is complete.
  static constexpr int kMaxRetainedOnFinish = 15;

  CPeerSet(CEngineContext& ctx, IPeerSession* pSession, CPortThread* pThread, CPortLock* pLock1, CPortLock* pLock2);
  CEngineContext& Context() const { return m_ctx; }
  ~CPeerSet();
  CPeerSet(const CPeerSet&) = delete;
  CPeerSet& operator=(const CPeerSet&) = delete;

  IPeerSession* Session() const { return m_pSession; }
  CPortThread* Thread() const { return m_pThread; }
  // The film the pool thread routes this set's messages to (null: posts address the thread).
  void SetPostFilm(IEngineFileSession* pFilm) { m_pPostFilm = pFilm; }
  // Posts to the film's thread, the message holding a reference on the film (PostFilmMsg).
  int PostFileSessionThreadMessage(int32_t nMsgID, intptr_t wParam, intptr_t lParam);
  int PostOwnedFileSessionThreadMessage(int32_t nMsgID, std::unique_ptr<CThreadPayload> payload, intptr_t lParam);

  // ---- Peers ----
  void SetMaxConnection(int n) { m_nMaxConnection = n; }
  int GetMaxConnection() const { return m_nMaxConnection; }
  const std::vector<CPerson*>& Persons() const { return m_vecPersons; }
  // Readable from any thread (a progress line asks while the set's thread changes the list).
  size_t GetPersonCount() const { return m_nPersonCount.load(std::memory_order_relaxed); }
  // Peers not yet being dropped (state up to connected) against the limit plus extra.
  bool IsFullConnections(int extra) const;
  // Links held with the remote address ip (host order); 0 counts nothing.
  int CountLinksFromAddress(uint32_t ip) const;
  // Makes room for a newcomer, judging the links by what each did: a link whose control
  // traffic is past honest use, that asked for pieces with its handshake or that does not read
  // what it asked for (IsUnreadLink) goes first (as abusive), else the quiet link held the
  // longest, else the connected peer idle the longest (at least kIdleTrimMs); among the links of
  // fromIp when it is not 0, and with bChannelHolders among those holding one of the engine's
  // channels. True when one went. The address of an accepted link dropped as quiet or idle
  // takes a strike.
  bool TrimIdlePeer(uint32_t fromIp = 0, bool bChannelHolders = false);
  // TrimIdlePeer, after the candidate links that were never read have been (links that came in
  // one burst with the newcomer are judged on what they did).
  bool MakeRoom(uint32_t fromIp = 0, bool bChannelHolders = false);
  // What the bytes a link sent with its handshake (the handshake first) hold beyond the
  // handshake and the honest peer's address and block map: a request, or interest.
  enum FirstBytes { kFirstBytesPlain, kFirstBytesInterested, kFirstBytesAsk };
  static FirstBytes ReadFirstBytes(const std::vector<uint8_t>& data);
  // A connected link with nothing to exchange yet: neither side showed interest and no piece
  // byte moved either way, and it is not a peer that sent its block map less than
  // kQuietGraceMs ago (an honest peer shows its interest a round trip after our map reaches it).
  static bool IsQuietLink(const CPerson* p, uint64_t now);
  // A TCP link that was handed at least kUnreadJudgeBytes of pieces and took (the system saw
  // acknowledged) less than an eighth of them: it asks for pieces and does not read them. An
  // honest reader, however slow or distant, holds unacknowledged no more than a few times what
  // it has already taken (the system's send buffer follows the link's window).
  static constexpr uint64_t kUnreadJudgeBytes = 512u << 10;
  static bool IsUnreadLink(const CPerson* p);
  // The address (host order) is refused for a while after repeated idle drops, or after one
  // link from it was dropped for abuse.
  bool IsAddressBarred(uint32_t ip);
  // A peer whose control traffic went far past honest use is dropped; the address of a link it
  // opened to us is refused for kAddressBarMs (unless it is behind our own firewall, where
  // honest neighbours may share it).
  void DropAbusivePeer(CPerson* p);
  // A peer found to have sent wrong data for the film: every link of that user id goes, and
  // neither the id nor the link's remote address is taken again for this film.
  static constexpr size_t kMaxBanned = 1024;
  void BanPeer(uint32_t uid, uint32_t nBlock);
  bool IsBanned(uint32_t uid, uint32_t ip) const;
  size_t GetBannedCount() const { return m_setBannedUids.size(); }
  // Peers dropped for sending wrong data.
  int GetDroppedForWrongData() const { return m_nDroppedForWrongData; }
  // A peer that holds the film at another size: every link of that user id goes and we do not
  // connect to that id again for the film; its own links are taken (it may come back with the
  // film at our size).
  void RefuseWrongSize(uint32_t uid);
  // ---- The block-hash list's sources ----
  // A list that came from several peers did not match the film and who lied cannot be told:
  // the next list is taken from uid alone, every other connected holder kept off the list
  // until EndHashListAttempt (or until uid goes: CheckHashListAttempt).
  void TakeHashListFrom(uint32_t uid);
  void EndHashListAttempt();
  // Once a second: the attempt ends when its source is no longer connected.
  void CheckHashListAttempt();
  // A connected peer other than exceptUid may still give the list: it holds one (or is kept
  // off it for now) and it is not refused as a holder of another film; with bLinking, a peer
  // still linking (which has not said yet) counts too. HTTP sources hold none.
  bool HasHashListSource(uint32_t exceptUid = 0, bool bLinking = false) const;
  // A seed ended a link while it had our request for the film's last pieces; true when the same
  // user did so before (its film is shorter than ours), else its retry comes soon.
  bool NoteFinalPieceRefusal(uint32_t uid);
  // The film just became complete: keeps up to kMaxRetainedOnFinish connected fetchers that
  // we served, giving each an engine-wide channel, and drops every other connected peer.
  // Returns the number kept.
  int KeepPeersOnFinish();
  CPerson* FindPerson(uint32_t uid, uint32_t state) const;
  CPerson* FindPersonByPeerId(const uint8_t* peerId20) const;
  // Makes, keeps and connects a peer from a record; null when refused.
  CPerson* AddPersonFromRecord(const RES_PEER_INFO& rec);
  // Makes and keeps a peer from a record without connecting it; null when refused.
  CPerson* MakePersonFromRecord(const RES_PEER_INFO& rec);
  void DoConnect2Peer(CPerson* p);
  void DestroyPersonDelay(CPerson* p);
  void DoDestroyPerson(CPerson* p);
  void KillPerson(CPerson* p);
  void CloseAll();
  // Drops whose post could not be made (no thread): done on the next flow pass.
  void RunPendingDestroys();

  // ---- Timers (the session calls these from its own timers) ----
  void UpdateFlow();      // every second
  void SendKeepAlive();   // every 120 s
  void UpdatePeerList();  // every 30 s, then OnSmartTimer
  void OnSmartTimer();
  // An announce reply for this film.
  void OnTrackerReply(const uint8_t* data, int len, bool viaTcp);
  // The session re-plans after a seek.
  void ReCheckInterest(bool bReset);

  // ---- Broadcasts the session makes ----
  void SendHaveAll(uint32_t nBlock);
  void SendUnHaveAll(uint32_t nBlock);
  void SendCancelAll(uint32_t nBlock, uint32_t nPiece, CPerson* pExcept);
  void SendBadBlockNotifyAll(uint32_t nBlock);
  void RememberBadSource(CPerson* p, uint32_t nBlock);

  // ---- Lists ----
  void AddFreePeerInfo(const RES_PEER_INFO& rec);
  // bSoon: due at the next check instead of 10 to 39 s on.
  void AddRetryPeer(const uint8_t* peerId20, uint16_t nat, uint32_t extIP, uint16_t extPort, uint32_t localIP,
                    uint16_t localPort, bool bSoon = false);
  void CheckRetryPeers();
  // A link with the user took its handshake: later losses of it are retried afresh.
  void ForgetRetryAttempts(uint32_t uid) { m_mapRetryAttempts.erase(uid); }
  size_t GetFreePeerCount() const { return m_vecFreePeers.size(); }
  size_t GetRetryPeerCount() const { return m_mapRetryPeers.size(); }

  // ---- Seed servers ----
  void AddResServerCount(const RES_PEER_INFO& rec, bool bConnected);
  void DelResServerCount(uint32_t uid);
  void AddResServerBlocked(uint32_t uid);
  bool IsResServerBlocked(uint32_t uid);
  int ConnectMoreResServer() { return 0; }
  bool IsNeedResServer2Boost() const;
  int GetResServerCount() const { return m_nResServerCount; }

  // ---- Inbound links and peer lists ----
  // Message 1824: takes the record (and closes its descriptor when refused).
  void DoAcceptConn(ACCEPT_CONN_INFO* pInfo);
  void AcceptZrsPeerList(uint32_t count, const std::vector<ZRS_PEER_ADDR_INFO>& recs);
  int FillZrsPeerList(std::vector<ZRS_PEER_ADDR_INFO>& out, bool seedsOnly, uint32_t excludeUid,
                      const std::vector<uint32_t>& excluded, int requesterNat, int max) const;
  void GetLocalPersonList(std::vector<uint32_t>& out, uint32_t excludeUid, int requesterNat) const;
  // Any thread: up to max of the peers (as of the last flow pass) a negotiation answer may
  // name: not excludeUid, external address known, reachable over UDP from requesterNat.
  std::vector<ZRS_PEER_ADDR_INFO> GetAnswerPeerList(uint32_t excludeUid, int requesterNat, int max) const;
  void OnTcpSynConnect(CPerson* p, bool bConnectNow);
  // Negotiated peers (records of messages 1825, 1826, 1829 and 1830).
  void OnDownloadFileReq(const struct DOWNLOAD_REQ_INFO& req);
  void DoAcceptPeerInfo(const std::vector<struct PEER_ADDR_INFO>& list);
  void DoRetryConnNotify(const struct RETRY_CONN_NOTIFY_INFO& info);
  // Messages 1635, 1648, 1824, 1825, 1826, 1829, 1830 and 2084 (taking their payloads). True
  // when handled.
  bool OnThreadMsg(tagPortThreadMsg& msg);

  // ---- Counters, budgets and figures ----
  void CountProtocolError() { ++m_nProtocolErrors; }
  void CountRefusedFull() { ++m_nRefusedFull; }
  void CountClosedPeer() { ++m_nClosedPeers; }
  void CountRefused() { ++m_nRefused; }
  void CountPiece() { ++m_nPiecesIn; }
  void CountSurplus() { ++m_nSurplus; }
  void CountRequest() { ++m_nRequests; }
  void CountCancel() { ++m_nCancels; }
  int GetProtocolErrors() const { return m_nProtocolErrors; }
  int GetRefusedFull() const { return m_nRefusedFull; }
  int GetClosedPeers() const { return m_nClosedPeers; }
  int GetSurplus() const { return m_nSurplus; }
  void AddInFlow(uint32_t n) { m_nInBudget -= static_cast<int32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n); }
  void SpendOut(uint32_t n) { m_nOutBudget -= static_cast<int32_t>(n); }
  int32_t GetInBudget() const { return m_nInBudget; }
  int32_t GetOutBudget() const { return m_nOutBudget; }
  uint32_t GetDownRate() const { return m_nDownRate; }
  uint32_t GetUpRate() const { return m_nUpRate; }
  int GetConnectedPeers() const { return m_nConnectedPeers; }
  int GetSeedPeers() const { return m_nSeedPeers; }
  int GetMinRTT() const { return m_nMinRTT; }
  uint64_t GetStartTick() const { return m_u64StartTick; }
  void SetStartTick(uint64_t t) { m_u64StartTick = t; }
  // The download is faster than the film's byte rate (fastest-15 rules apply).
  bool IsFasterThanByteRate() const;

  // ---- Self-check (builds with VEXO_INVARIANTS; nothing otherwise) ----
  // The set agrees with itself and with its peers: the person count with the list, each peer
  // listed once and pointing back at this set, the idle and activity records only of listed
  // peers, every pending drop on its way out; and with the film: each block's fame is the
  // number of listed peers whose map has it, and every piece marked requested is held by a
  // listed peer and counted in the film's request counts. A broken rule stops the process with
  // the rule's text and the set's figures. Run when a member that changes the list returns and
  // at the end of each flow pass (cost: blocks x peers, and the film's pieces).
  void CheckInvariant() const;

 private:
  bool RemovePersonObj(CPerson* p);
  RES_PEER_INFO RecordFromPeerId(const uint8_t* peerId, uint16_t nat, uint32_t extIP, uint16_t extPort,
                                 uint32_t localIP, uint16_t localPort) const;
  bool IsConnectedUid(uint32_t uid) const;
  // Answers a download request through the tracker with a refusal code.
  void AnswerDownloadReq(const struct DOWNLOAD_REQ_INFO& req, uint32_t code);
  void RefreshAnswerPeers();

  CEngineContext& m_ctx;
  IPeerSession* m_pSession;
  CPortThread* m_pThread;
  CPortLock* m_pLock1;
  CPortLock* m_pLock2;
  IEngineFileSession* m_pPostFilm = nullptr;
  std::vector<CPerson*> m_vecPersons;
  std::atomic<size_t> m_nPersonCount{0};  // m_vecPersons.size(), set with every change of it
  std::vector<CPerson*> m_vecPendingDestroy;
  int m_nMaxConnection = kInitialMaxConnection;
  std::vector<RES_PEER_INFO> m_vecFreePeers;
  struct RETRY_KEY {
    uint8_t peerId[20];
    uint16_t nat;
    uint32_t extIP, localIP;
    uint16_t extPort, localPort;
    bool operator<(const RETRY_KEY& o) const;
  };
  std::map<RETRY_KEY, uint64_t> m_mapRetryPeers;  // due time, seconds of the tick clock
  std::map<uint32_t, int> m_mapRetryAttempts;     // UID -> retries made
  // Piece bytes each way at the last look and the tick they last changed.
  struct PEER_ACTIVITY {
    uint64_t u64Sent = 0, u64Recv = 0, u64Tick = 0;
  };
  std::map<CPerson*, PEER_ACTIVITY> m_mapActivity;
  // Links accepted as new peers: when, and whether the bytes that came with the handshake
  // already asked for pieces (before the peer could have heard our answer: no honest peer asks
  // before it is unchoked).
  struct ACCEPTED_LINK {
    uint64_t u64At = 0;
    bool bPremature = false;
  };
  std::map<CPerson*, ACCEPTED_LINK> m_mapAccepted;
  // Accepted links of a finished film that hold a channel and asked for nothing within
  // kChannelGraceMs give the channel back and go.
  void TrimChannelSquatters(uint64_t now);
  // An accepted link of a refused holder, or one that comes while one peer alone is asked for
  // the block-hash list, is kept off the list.
  void KeepOffHashListIfDue(CPerson* p);
  void RefreshActivity(uint64_t now);
  void StrikeAddress(uint32_t ip, uint64_t now);
  // Bars the address at once, here and at the engine's door (peer admission).
  void BarAddress(uint32_t ip, uint64_t now);
  // A link from the address was refused because the set is full.
  void NoteFullRefusal(uint32_t ip, uint64_t now);
  struct ADDRESS_STRIKES {
    int n = 0;
    uint64_t u64First = 0, u64BarredUntil = 0;
    int nRefused = 0;
    uint64_t u64FirstRefused = 0;
  };
  // The address's record, made room for within kMaxStruckAddresses.
  ADDRESS_STRIKES& StrikeRecord(uint32_t ip, uint64_t now);
  std::map<uint32_t, ADDRESS_STRIKES> m_mapStrikes;
  std::set<uint32_t> m_setBannedUids, m_setBannedIPs;
  std::set<uint32_t> m_setWrongSizeUids;  // holders of the film at another size
  uint32_t m_nListSource = 0;             // the one peer asked for the list now (0: any holder)
  std::set<uint32_t> m_setKeptOffList;    // holders kept off the list meanwhile
  int m_nDroppedForWrongData = 0;
  std::set<uint32_t> m_setFinalPieceRefusals;  // seeds that ended a link at our last pieces
  std::vector<RES_PEER_INFO> m_vecResServers;
  uint32_t m_nFirstResServerUID = 0;
  int m_nResServerCount = 0;
  std::vector<uint32_t> m_vecDisconnectedResServers;
  std::vector<uint32_t> m_vecSpeedUpResServers;
  std::vector<std::pair<uint32_t, uint64_t>> m_vecBlockedResServers;
  uint32_t m_nSpeedUpResServerUID = 0;
  int m_nBoostState = 0, m_nBoostCount = 0, m_nBoostRateK = 0, m_nBoostOwnRateK = 0;
  bool m_bSmartTimer = true;
  uint64_t m_u64StartTick = 0;
  uint32_t m_nReplyValue1 = 0, m_nReplyValue2 = 0;
  // Figures (the rates and counts are read by other threads: the flow report, the work
  // thread's round-trip pass, a program's progress line).
  std::atomic<uint32_t> m_nDownRate{0}, m_nUpRate{0};
  std::atomic<int> m_nConnectedPeers{0}, m_nSeedPeers{0};
  int m_nInterestingPeers = 0, m_nFastPeers = 0;
  int m_nMinRTT = 100;
  int32_t m_nInBudget = kUnlimited, m_nOutBudget = kUnlimited;
  std::map<CPerson*, int> m_mapIdle;
  // The peers as the negotiation's answers see them (copied on each flow pass).
  mutable std::mutex m_muAnswerPeers;
  std::vector<ZRS_PEER_ADDR_INFO> m_vecAnswerPeers;
  // Counters.
  int m_nProtocolErrors = 0, m_nRefusedFull = 0, m_nClosedPeers = 0, m_nRefused = 0;
  int m_nPiecesIn = 0, m_nSurplus = 0, m_nRequests = 0, m_nCancels = 0;
};
