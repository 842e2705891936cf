// CEngineContext: one engine's identity, settings and network identity, its flow figures and
// services, and the way to each of its parts: what its films, peers, tracker session and live
// channels hold to reach their engine (never a process-wide object). The engine object
// (engine/Engine.h) owns it and its parts; the facade fills the settings at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "crypto/CRC32.h"
#include "crypto/ZrIdea.h"
#include <functional>
#include <mutex>

#include "engine/core/EngineConfig.h"
#include "engine/core/EngineServices.h"
#include "engine/core/GlobalFlow.h"
#include "engine/core/StrategyInfo.h"
#include "engine/core/SysMsgRecorder.h"
#include "port/PortLock.h"

class CFileSessionTable;
class CMSEHandshakeMgr;
class CNegotiationMgrEx;
class CPeerAdmission;
class CTransmitLayerApp;
class CUdpRecvThread;
class CWorkThread;
class CZrUdxMgrSink;
class ILiveEngineServices;
class ILiveManager;
class ITrackerHost;
class ITrackerRouting;
class ITransmitLayerSink;
class HASHDB2;

// The parts of one engine, made and owned by the engine object, which sets them here before any
// of its threads starts and clears them after the last one ended.
struct ENGINE_PARTS {
  CTransmitLayerApp* pApp = nullptr;
  CFileSessionTable* pFilms = nullptr;
  CPeerAdmission* pAdmission = nullptr;
  CNegotiationMgrEx* pNegotiation = nullptr;
  CMSEHandshakeMgr* pMseHandshakes = nullptr;
  CZrUdxMgrSink* pUdxSink = nullptr;
  HASHDB2* pHashDb = nullptr;
  ITrackerRouting* pRouting = nullptr;
  ITrackerHost* pTrackerHost = nullptr;
};

class IEngineDatagramNet;

class CEngineContext {
 public:
  CEngineContext();
  CEngineContext(const CEngineContext&) = delete;
  CEngineContext& operator=(const CEngineContext&) = delete;

  // ---- Start-up (application thread, before the work thread exists) ----
  // Each "host" or "host:port"; the fixed ports of each server kind fill in a missing one.
  void SetServerAddrs(const char* pQuery, const char* pReg, const char* pStun, const char* pStat);
  // Sets the default key and builds the packet header that keys the header cipher.
  void PrepareCiphers();
  // custom.ini, strategy.cfg, profile.cfg (server overrides, identity, bind address; this
  // run's m_strRunBindIp and m_wRunBindPort over the file's) and MachineInfo.cfg from
  // m_strConfigDir, then the peer id. False when the configured bind
  // address does not resolve (the engine must not start on another address).
  bool ReadConfiguration();

  // ---- Identity ----
  // The engine's own peer id (20 bytes), copied under its lock.
  void GetPeerID(char* out20);
  // Rebuilds the peer id from the user id and the capability flags.
  void RebuildPeerId(bool bServerMode);
  // (now - install time) / 86400; 3650 when unknown, 0 when in the future.
  int64_t GetInstallDays() const;

  // ---- Settings ----
  STRATEGY_INFO GetStrategy() const;
  // The strategy record from an INI text or a file (the tracker's logon reply uses the text).
  void ReadStrategyInfo(const char* pSource);
  // MachineInfo.cfg flags in the configuration folder.
  int LoadFunctionSupportAndUseFlag(bool& bUdxEncryptSupport, bool& bDynCryptoSupport, bool& bUdxProtocolSupport,
                                    bool& bUdxEncryptUse, bool& bDynCryptoUse, bool& bUdxProtocolUse,
                                    bool& bTcpFirstUse);
  void SaveFunctionSupportAndUseFlag(bool bUdxEncryptSupport, bool bDynCryptoSupport, bool bUdxProtocolSupport,
                                     bool bUdxEncryptUse, bool bDynCryptoUse, bool bUdxProtocolUse, bool bTcpFirstUse);
  // The password of the enciphered peer handshake (crypto/BuiltinKeys.h gives the default);
  // every client of one network uses the same one. Set before the engine starts.
  void SetHandshakePassword(const char* pPassword);
  const char* GetHandshakePassword() const { return m_strHandshakePassword.c_str(); }

  // ---- Network identity (host-order IPv4, 16-bit ports) ----
  std::atomic<int32_t> m_nNatType{0};
  std::atomic<uint32_t> m_dwLocalIP{0};
  std::atomic<uint32_t> m_dwExternalIP{0};
  std::atomic<uint16_t> m_wLocalPort{0};
  std::atomic<uint16_t> m_wExternalPort{0};
  std::atomic<uint32_t> m_dwBindIP{0};   // 0 = any
  std::atomic<uint16_t> m_wBindPort{0};  // 0 = choose at random
  std::atomic<uint16_t> m_wRtmpPort{19359};
  // The network the engine's UDP endpoint lives on when not the host's (set before the engine
  // starts, then only read): no socket of the host is opened then, TCP links included.
  IEngineDatagramNet* m_pDatagramNet = nullptr;
  bool OnDatagramNet() const { return m_pDatagramNet != nullptr; }
  // The work thread holds a tracker list (films announce only then).
  std::atomic<bool> m_bHaveTrackerList{false};

  // Texts (set before the work thread starts, then only read).
  std::string m_strConfigDir;
  // The listening address and port of this run, taken over profile.cfg's ("" and 0: the file's).
  std::string m_strRunBindIp;
  uint16_t m_wRunBindPort = 0;
  SERVER_ADDR m_addrQuery, m_addrReg, m_addrStun, m_addrStat;

  // Identity.
  std::atomic<uint32_t> m_dwUID{0};
  int m_nOperChap = 0;
  int m_nSubOperChap = 0;
  std::atomic<int64_t> m_llInstallTime{0};

  // Ciphers: keyed from the UID (the work thread keys it), default key, packet header.
  CZrIdea m_ideaUID;
  CZrIdea m_ideaDefault;
  CZrIdea m_ideaHeader;
  unsigned char m_szPacketHeader[10];
  CCRC32 m_crc;

  // Settings (custom.ini, MachineInfo.cfg) and what the tracker's logon reply changes.
  ENGINE_CUSTOM_OPTIONS m_custom;
  std::atomic<bool> m_bUdxEncryptSupport{true};
  std::atomic<bool> m_bUdxProtocolSupport{true};
  std::atomic<bool> m_bUdxEncryptUse{true};
  std::atomic<bool> m_bDynCryptoUse{true};
  std::atomic<bool> m_bUdxProtocolUse{true};
  std::atomic<bool> m_bTcpFirst{false};
  // Reliable-UDP peer links as the program sets them: -1 the settings and the tracker decide,
  // 0 off (and not advertised), 1 on with plain streams, 2 on with enciphered streams.
  std::atomic<int32_t> m_nUdxLinks{-1};
  // The engine's reliable-UDP use switch, and whether the streams it opens are enciphered
  // (both this engine's encryption flags, or the program's choice).
  bool UseUdxLinks() const;
  bool UseUdxEncryption() const;
  // Links this engine opens over TCP to peers that advertise it run the stream-encryption
  // exchange first.
  std::atomic<bool> m_bMseUse{false};
  std::atomic<int32_t> m_nRelayMode{1};
  std::atomic<int32_t> m_nAnnounceInterval{1200};
  std::atomic<int32_t> m_nTrackerValue1{0};
  std::atomic<int32_t> m_nTrackerValue2{0};

  // ---- Settings of the engine's clients (defaults: the system's own values) ----
  std::atomic<uint16_t> m_wTrackerFallbackPort{kTrackerFallbackPort};  // tried when a tracker's own refuses
  std::atomic<uint16_t> m_wQueryFallbackPort{kQueryFallbackPort};      // the query client's last TCP port
  std::atomic<unsigned> m_nQueryPollMs{100};  // how often a query wait looks at its cancel flag

  // User ids given to HTTP sources that had none (a redirect from a peer without one).
  std::atomic<uint32_t> m_nNextHttpSourceUid{0x7F000000u};

  // ---- Peer id family ----
  // Vendor code of peer ids built from now on; taken only when exactly 2 characters long.
  void SetPeerIDVendorCode(const char* code);
  std::string GetPeerIDVendorCode() const;
  // True when the first two bytes of peerId are one of the own family codes or the vendor code.
  bool IsMyClientType(const char* peerId) const;
  // The application's client and version texts (256-byte buffers each, from the sink).
  void AskAppVersion(char* client, char* version) const;
  // The application's version number as last learnt by RebuildPeerId (0 = unknown).
  uint32_t GetEngineVersionNum() const { return m_dwVersion.load(); }
  void SetEngineVersionNum(uint32_t v) { m_dwVersion.store(v); }

  // ---- The application's callbacks (EngineStart sets them; null once the engine ended) ----
  std::atomic<ITransmitLayerSink*> m_pSink{nullptr};

  // ---- Flow figures and the tracker's system messages ----
  CGlobalFlow& Flow() { return m_flow; }
  CSysMsgRecorder& SysMsgs() { return m_sysMsgs; }

  // ---- Services and parts ----
  // Registers the services (the engine object does, before InitInstance). Members left null get
  // null services.
  void SetServices(const ENGINE_SERVICES& services);
  // Never null members except pfnCreateTrackerSession.
  const ENGINE_SERVICES& Services() const { return m_services; }
  void SetParts(const ENGINE_PARTS& parts) { m_parts = parts; }
  // Replaces the routing of tracker replies (tests; null drops them). Before the engine starts.
  void SetRouting(ITrackerRouting* pRouting) { m_parts.pRouting = pRouting; }
  const ENGINE_PARTS& Parts() const { return m_parts; }
  CTransmitLayerApp& App() const { return *m_parts.pApp; }
  CFileSessionTable& Films() const { return *m_parts.pFilms; }
  CPeerAdmission& Admission() const { return *m_parts.pAdmission; }
  CNegotiationMgrEx& Negotiation() const { return *m_parts.pNegotiation; }
  CMSEHandshakeMgr& MseHandshakes() const { return *m_parts.pMseHandshakes; }
  CZrUdxMgrSink& UdxSink() const { return *m_parts.pUdxSink; }
  HASHDB2& HashDb() const { return *m_parts.pHashDb; }
  // The routing of tracker replies to films (null: replies are dropped).
  ITrackerRouting* Routing() const { return m_parts.pRouting; }
  // The live manager (a null one that refuses everything when none is registered) and the
  // engine's services for the live code.
  ILiveManager* LiveManager() const;
  void SetLiveManager(ILiveManager* p) { m_pLiveManager.store(p, std::memory_order_release); }
  ILiveEngineServices* LiveServices() const;
  void SetLiveServices(ILiveEngineServices* p) { m_pLiveServices.store(p, std::memory_order_release); }

  // ---- The tracker session ----
  // Work thread: publishes a session (null withdraws it) and returns the one it replaced.
  ITrackerSession* PublishTrackerSession(ITrackerSession* pSession);
  // The published session without the lock: for the work thread, which deletes it, and for the
  // UDP receive thread, which ends before that.
  ITrackerSession* GetPublishedTrackerSession() const { return m_pTrackerSession.load(); }

  // ---- Lifetime ----
  // The engine object's owner holds one reference; objects that may outlive the engine's stop
  // (films the application still holds) hold one each (CEngineHold). The last Release runs
  // the destroy function the engine object set (which deletes it).
  void AddRef() { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
  void Release();
  void SetDestroyFunction(std::function<void()> fn) { m_fnDestroy = std::move(fn); }

  // ---- Threads ----
  // The running work thread and UDP receive thread, or null (senders use
  // CUdpRecvThread::Acquire, never the pointer itself).
  std::atomic<CWorkThread*> m_pWorkThread{nullptr};
  std::atomic<CUdpRecvThread*> m_pUdpRecvThread{nullptr};
  std::mutex m_wakeLock;        // held while the work thread is woken or ends
  std::mutex m_udpPublishLock;  // held while the receive thread is published, taken or ended

 private:
  friend class CTrackerSessionUse;
  CPortLock m_csIdentity;  // the peer id
  char m_szPeerID[20];
  mutable CPortLock m_csStrategy;
  STRATEGY_INFO m_stStrategy;
  std::string m_strHandshakePassword;
  mutable std::mutex m_vendorLock;
  char m_szVendor[3] = "vf";
  std::atomic<uint32_t> m_dwVersion{0};
  CGlobalFlow m_flow;
  CSysMsgRecorder m_sysMsgs;
  ENGINE_SERVICES m_services;
  ENGINE_PARTS m_parts;
  std::atomic<ILiveManager*> m_pLiveManager{nullptr};
  std::atomic<ILiveEngineServices*> m_pLiveServices{nullptr};
  std::atomic<int> m_nRefs{0};
  std::function<void()> m_fnDestroy;
  CPortLock m_csTrackerSession;  // held while a thread other than the work thread uses it
  std::atomic<ITrackerSession*> m_pTrackerSession{nullptr};
};

// A reference on an engine for as long as the holder lives.
class CEngineHold {
 public:
  explicit CEngineHold(CEngineContext& ctx) : m_ctx(ctx) { m_ctx.AddRef(); }
  ~CEngineHold() { m_ctx.Release(); }
  CEngineHold(const CEngineHold&) = delete;
  CEngineHold& operator=(const CEngineHold&) = delete;

 private:
  CEngineContext& m_ctx;
};

// The default engine's context (engine/Engine.h: DefaultEngine). For the process-wide entry
// points and their tests only; an engine's own code reaches its context through its objects.
CEngineContext& GetEngineContext();
