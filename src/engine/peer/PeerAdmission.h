// CPeerAdmission: the engine-wide rules on peer links: routing and admission of accepted
// links, answers to negotiation requests, the TCP connect throttle, the seed-server list,
// per-user channel counters, the NAT rules, and the addresses the tracker vouches for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/EngineMessages.h"
#include "engine/peer/MseCiphers.h"
#include "engine/peer/PeerSet.h"
#include "port/PortLock.h"

class CEngineContext;
class CPeerSet;
class IZrUdxConnect;
struct LIVE_DOWNLOAD_REQ;

// A request, relayed by the tracker, to download a film from this client (message 1825).
struct DOWNLOAD_REQ_INFO {
  uint32_t nUID = 0;
  bool bChannel = false;
  uint32_t nNatType = 0;
  uint32_t dwExternalIP = 0, dwLocalIP = 0;  // host order, as the request gave them
  uint16_t wExternalPort = 0, wLocalPort = 0;
  char szHashText[36] = {};
  uint8_t infoHash[20] = {};
  uint8_t peerId[20] = {};
  bool bUdpPossible = false;
  uint16_t wValue1 = 0, wValue2 = 0;
  char szClientCode[3] = {};
  char szTransport[9] = {};  // "udx", "tcp", "udp" or empty
  bool bLastFlag = false;
};

// One entry of a text-form peer list (message 1826).
struct PEER_ADDR_INFO {
  uint32_t nUID = 0, dwExternalIP = 0, dwLocalIP = 0;
  uint16_t wExternalPort = 0, wLocalPort = 0, nNatType = 0;
  char cFamily = 0;
  uint32_t nLast = 0;
};

// A request to connect back (message 1829).
struct RETRY_CONN_NOTIFY_INFO {
  uint32_t nUID = 0;
  uint32_t nNatType = 0, dwExternalIP = 0, dwLocalIP = 0, nValue = 0;
  uint16_t wExternalPort = 0, wLocalPort = 0, wThird = 0;
  char szTransport[18] = {};
};

// The answers that go back through the tracker (connection negotiation writes them).
class INegotiationSender {
 public:
  // Kind 2: a text response with an answer code.
  virtual void SendDownloadFileRsp(const DOWNLOAD_REQ_INFO& to, uint32_t code) = 0;
  // Kind 5: the binary response with up to 20 peer records.
  virtual void SendDownloadFileRsp2(const DOWNLOAD_REQ_INFO& to, uint32_t code,
                                    const std::vector<ZRS_PEER_ADDR_INFO>& recs) = 0;

 protected:
  ~INegotiationSender() = default;
};

// How peer admission reaches the film sessions' peer sets (the session layer answers).
class IPeerSetDirectory {
 public:
  // The peer set of the film whose info hash text is given, with its session state; fn runs
  // while the directory holds a reference on the film. False when there is no film.
  struct FILM_VIEW {
    CPeerSet* pPeerSet = nullptr;
    int nState = 0;  // film-session state (2 to 7 running)
    bool bPaused = false;
    bool bHasSink = false;
    bool bCompleteAtOpen = false;
    bool bFinished = false;
  };
  virtual bool WithFilm(const std::string& hashText, void (*fn)(FILM_VIEW&, void*), void* ctx) = 0;

 protected:
  ~IPeerSetDirectory() = default;
};

class CPeerAdmission {
 public:
  static constexpr int kMaxTcpConnectsInFlight = 10;
  // Accept clients (and accepted-but-unclassified links) kept at once, and the time an
  // accepted link may stay silent before it is closed.
  static constexpr int kMaxPendingAccepts = 64;
  static constexpr uint32_t kAcceptSilenceMs = 15000;

  explicit CPeerAdmission(CEngineContext& ctx);
  CEngineContext& Context() const { return m_ctx; }

  void SetDirectory(IPeerSetDirectory* pDir) { m_pDirectory = pDir; }
  void SetNegotiationSender(INegotiationSender* pSender) { m_pSender = pSender; }
  INegotiationSender* GetNegotiationSender() const { return m_pSender; }

  // ---- Negotiation answers (called by the negotiation with the fields it parsed) ----
  // A sender speaks for itself: its own user id and addresses are taken as it gives them.
  // What it says of other users (peer lists) is used only where a tracker peer list vouches
  // for it: the tracker listed that user at that external address (IsVouched).
  bool OnDownloadFileReq(const DOWNLOAD_REQ_INFO& req);
  // Answer to our own request, text form: posts 1635 (uid, code) and the vouched entries of
  // the list ('&'-separated entries of 8 ':'-separated fields, at most 50) as 1826.
  bool OnDownloadFileRsp(const char* hashText, uint32_t uid, uint32_t code, const char* peerList);
  // Binary form: a big-endian count of 1 to 30 and that many 36-byte records, as 1830. An
  // answer from a user the tracker listed for the film (a seed that turns us away, naming its
  // other peers) speaks for the whole list.
  bool OnDownloadFileRsp2(const char* hashText, uint32_t uid, uint32_t code, const uint8_t* list, int len);
  bool OnRetryConnect(const char* hashText, const RETRY_CONN_NOTIFY_INFO& info);
  // The record a live channel gets for a request (message 1825): the requester's identity,
  // addresses, hash and texts; the UDP-possible flag becomes the reconnect-allowed flag and
  // the request's last flag the negotiation-barred flag.
  static void MakeLiveDownloadReq(const DOWNLOAD_REQ_INFO& in, LIVE_DOWNLOAD_REQ& out);
  // Parses a text-form list (exposed for tests): at most 50 entries of exactly 8 fields.
  static std::vector<PEER_ADDR_INFO> ParsePeerListText(const char* text);

  // ---- Accepted links (work thread) ----
  // From the TCP listener: the descriptor and the bytes read so far. True when taken.
  bool OnAcceptTcpConn(int fd, const uint8_t* pData, int len);
  // pCiphers: the link's RC4 states when a stream-encryption exchange ran (they move into
  // the film's record when the link is taken).
  bool DoAcceptTcpConn(int fd, const uint8_t* pData, int len, MSE_CIPHERS* pCiphers = nullptr);

  // From the reliable-UDP sink (work thread): a stream whose first bytes (data) are a peer
  // handshake, deciphered when it came enciphered. True when the stream was taken (it belongs to
  // peer admission from then on, refused or not); false leaves it to the caller.
  bool OnAcceptUdxConn(IZrUdxConnect* pStream, const uint8_t* pData, int len, bool bEncrypted);

  // ---- TCP connect throttle ----
  bool IsCanMakeTcpConnection(CPeerSet* pSession, CPerson* pPeer, uint8_t value);
  void TcpConnectionFinish(CPeerSet* pSession, CPerson* pPeer);
  void DropPendingTcpConnects(CPeerSet* pSession) { TcpConnectionFinish(pSession, nullptr); }
  int GetTcpConnectsInFlight();
  // Live channels share the same places, keyed by an opaque pointer. True when the connect
  // may start now; otherwise it waits and fnGrant runs once a place is free (on the thread
  // that frees it, outside the throttle's lock) unless the key finishes first.
  bool IsCanMakeLiveTcpConnection(const void* pKey, std::function<void()> fnGrant);
  void LiveTcpConnectionFinish(const void* pKey);
  // Engine stop: every live entry leaves; waiting grants are destroyed without running.
  void DropLiveTcpConnects();

  // ---- Seed servers ----
  void AddResServer(RES_PEER_INFO& rec);
  bool IsResServerUID(uint32_t uid);
  bool GetResServerInfo(uint32_t uid, RES_PEER_INFO& out);

  // ---- Channels ----
  void AddChannel(uint32_t uid, int type);
  void DelChannel(uint32_t uid, int type);
  void GetTotalUsedChannel(int& t1, int& t2, int& t3, int& t4);
  bool IsSingleUserLimit(uint32_t uid);
  int CheckUserChannelType(uint32_t uid, bool flag);

  // ---- NAT rules ----
  static bool IsCanMakeUDPConnPeerNAT(int a, int b);
  static bool IsCanMakeTCPConnPeerNAT(int a, int b);
  bool IsBehindSameFirewall(uint32_t ip) const;

  // ---- Addresses a film refuses for a while (any thread) ----
  // A film bars an address (host order) until the tick: the listener closes its links at once,
  // before they cost a hand-over to any film.
  static constexpr size_t kMaxBarredAddresses = 4096;
  void BarAddress(uint32_t ip, uint64_t u64Until);
  bool IsAddressBarred(uint32_t ip);

  // ---- Addresses vouched for by the tracker ----
  // A tracker peer list named this user at this external address for the film.
  void VouchAddress(const std::string& hashText, uint32_t uid, uint32_t extIP);
  // True when the address may be connected on behalf of a negotiation message about the
  // film: the message's sender is that user, or the tracker listed (uid, ip) for the film.
  bool IsVouched(const std::string& hashText, uint32_t uid, uint32_t extIP, uint32_t senderUid);
  // True when a tracker peer list named this user (at any address) for the film.
  bool IsVouchedUser(const std::string& hashText, uint32_t uid);

  // Test reset.
  void ResetForTest();

 private:
  // The refusal code for a link whose film is not here.
  uint32_t NoFilmCode(uint32_t uid, bool bInitiated, bool bMemberChannel);
  struct TCPSYN_INFO {
    CPeerSet* pSession = nullptr;
    CPerson* pPeer = nullptr;
    bool bWaiting = false;
    uint8_t value = 0;
    const void* pLiveKey = nullptr;  // a live channel's connect (session and peer null)
    std::function<void()> fnGrant;   // what grants a waiting live connect
  };
  // Under m_csSyn: recounts the places in flight and grants waiting connects in arrival order
  // while places are free. Film grants are posted at once; live grants are moved into grants
  // for the caller to run after it lets go of the lock.
  void GrantWaitingLocked(std::vector<std::function<void()>>& grants);
  static void RunGrants(std::vector<std::function<void()>>& grants);
  CEngineContext& m_ctx;
  IPeerSetDirectory* m_pDirectory = nullptr;
  INegotiationSender* m_pSender = nullptr;
  CPortLock m_csSyn;
  std::vector<TCPSYN_INFO> m_vecSyn;
  int m_nInFlight = 0;
  CPortLock m_csRes;
  std::vector<RES_PEER_INFO> m_vecResServers;
  CPortLock m_csChannel;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_mapChannels;
  CPortLock m_csVouch;
  std::map<std::string, std::set<std::pair<uint32_t, uint32_t>>> m_mapVouched;
  CPortLock m_csBarred;
  std::map<uint32_t, uint64_t> m_mapBarred;  // address -> tick until which it is refused
};

