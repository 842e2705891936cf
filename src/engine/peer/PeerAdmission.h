// CPeerAdmission: the engine-wide rules on peer links: routing and admission of accepted
// links, answers to negotiation requests, the TCP connect throttle, the seed-server list,
// per-user channel counters, the NAT rules, and the addresses the tracker vouches for.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/peer/PeerSet.h"
#include "port/PortLock.h"

class CPeerSet;

// How the engine reaches the film sessions' peer sets (the film table lives in the facade).
class IPeerSetDirectory {
 public:
  // Under the directory's lock: the peer set of the film whose info hash text is given,
  // with its session state; fn runs while the lock is held. False when there is no film.
  struct FILM_VIEW {
    CPeerSet* pPeerSet = nullptr;
    int nState = 0;          // film-session state (2 to 7 running)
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

  CPeerAdmission();

  void SetDirectory(IPeerSetDirectory* pDir) { m_pDirectory = pDir; }

  // ---- Accepted links (work thread) ----
  // From the TCP listener: the descriptor and the bytes read so far. True when taken.
  bool OnAcceptTcpConn(int fd, const uint8_t* pData, int len);
  bool DoAcceptTcpConn(int fd, const uint8_t* pData, int len);

  // ---- TCP connect throttle ----
  bool IsCanMakeTcpConnection(CPeerSet* pSession, CPerson* pPeer, uint8_t value);
  void TcpConnectionFinish(CPeerSet* pSession, CPerson* pPeer);
  void DropPendingTcpConnects(CPeerSet* pSession) { TcpConnectionFinish(pSession, nullptr); }
  int GetTcpConnectsInFlight();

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
  static bool IsBehindSameFirewall(uint32_t ip);

  // ---- Addresses vouched for by the tracker ----
  // A tracker peer list named this user at this external address for the film.
  void VouchAddress(const std::string& hashText, uint32_t uid, uint32_t extIP);
  // True when the address may be connected on behalf of a negotiation message about the
  // film: the tracker listed (uid, ip) for the film, or the message's sender is that user.
  bool IsVouched(const std::string& hashText, uint32_t uid, uint32_t extIP, uint32_t senderUid);

  // Test reset.
  void ResetForTest();

 private:
  struct TCPSYN_INFO {
    CPeerSet* pSession;
    CPerson* pPeer;
    bool bWaiting;
    uint8_t value;
  };
  IPeerSetDirectory* m_pDirectory = nullptr;
  CPortLock m_csSyn;
  std::vector<TCPSYN_INFO> m_vecSyn;
  int m_nInFlight = 0;
  CPortLock m_csRes;
  std::vector<RES_PEER_INFO> m_vecResServers;
  CPortLock m_csChannel;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_mapChannels;
  CPortLock m_csVouch;
  std::map<std::string, std::set<std::pair<uint32_t, uint32_t>>> m_mapVouched;
};

extern CPeerAdmission gPeerAdmission;
