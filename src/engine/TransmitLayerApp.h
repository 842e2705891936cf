// CTransmitLayerApp: the engine's one facade object (theApp). It keeps the engine's identity
// and settings, starts and ends the work thread, places films on film-session threads, keeps
// the film table and renews the engine-wide flow figures.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crypto/CRC32.h"
#include "crypto/ZrIdea.h"
#include "engine/EngineConfig.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/StrategyInfo.h"
#include "port/PortLock.h"

class CFileSessionMgrThread;
class IEngineFileSession;
class ITransmitLayerSink;

// The shared password of the enciphered peer handshake (13 printable characters, the same
// in every client of one network).
inline constexpr const char* kPeerHandshakePassword = "vX7#qLm2$Rt9w";

class CTransmitLayerApp : public ITransmitLayerBase {
 public:
  CTransmitLayerApp();
  virtual ~CTransmitLayerApp();

  // ITransmitLayerBase, in slot order.
  void SetServerAddrs(const char* pQuery, const char* pReg, const char* pStun, const char* pStat) override;
  int InitInstance(const char* pConfigDir, unsigned short wRtmpPort) override;
  int ExitInstance() override;
  void SetPeerIDVendor(const char* pCode) override;
  int GetUID(int& nOperChap, int& nSubOperChap) override;
  int GetLocalRtmpPort() override;
  IFileSessionBase* DownloadFile(const char* pSavePath, const char* pHash, uint64_t u64Size, IFileSessionSink* pSink,
                                 bool bMemFile, bool bLive) override;
  int DeleteFile(const char* pPath) override;
  int SetFlowStrategy(int n1, int n2) override;
  int GetFlowStrategy(int& n) override;
  int SetFlowSavingMOD(bool b) override;
  void SetMaxFileSessionThreadNum(int n) override;
  int AsyncTranslateFileName(uint64_t u64Size, const char* pHash) override;
  int AsyncTranslateNextFileUrl(uint64_t u64Size, const char* pHash, const char* pName) override;
  int AsyncTranslateBackFileUrl(uint64_t u64Size, const char* pHash, const char* pName) override;
  void iOSNotifySet(const char* pToken, bool bFlag) override;
  void iOSNotifyUnSet(const char* pToken, bool bFlag) override;
  int GetAllInOnePopUrl(int nKind, bool bA, bool bB) override;
  void clickReport2StatServer(const char* p1, const char* p2, unsigned n) override;
  void playEndReport2StatServer(const char* p, unsigned n1, unsigned n2) override;
  void playerSessionReport2StatServer(unsigned n1, unsigned n2) override;
  void adshowReport2AppServer(int n1, int n2, int n3, int n4, const char* p1, int n5, const char* p2) override;

  // Film table and pool (facade lock; lock order: facade lock, then a pool thread's lock).
  IEngineFileSession* FindFileSession(const char* pHashText);
  void AddFileSession(const char* pHashText, IEngineFileSession* pSession);
  void RemoveFileSession(IEngineFileSession* pSession);
  CFileSessionMgrThread* GetFileSessionMgrThread(bool bReserve);
  void RemoveFileSessionMgrThread(CFileSessionMgrThread* pThread);
  bool CanDestroyFileSessionMgrThread(CFileSessionMgrThread* pThread);
  // For a pool thread that just lost a film: when it now holds nothing and may go, marks
  // it destroying (so it is no longer chosen) and returns true.
  bool RetireFileSessionMgrThreadIfIdle(CFileSessionMgrThread* pThread);
  void DestroyAllFileSessionMgrThread();
  void OnlineNotify2FileSessions();
  bool GetFileSessionMinRTTAndConn(int& nMinRtt, int& n1, int& n2, int& n3);
  size_t GetFileSessionMgrThreadCount();
  std::vector<CFileSessionMgrThread*> GetFileSessionMgrThreads();
  // Renews the flow figures (work thread, every 2 s).
  void UpdateGlobalFlow();

  // The strategy record from a text or a file (the tracker's logon reply uses the text).
  void ReadStrategyInfo(const char* pSource);
  // MachineInfo.cfg flags in the configuration folder.
  int LoadFunctionSupportAndUseFlag(bool& bUdxEncryptSupport, bool& bDynCryptoSupport, bool& bUdxProtocolSupport,
                                    bool& bUdxEncryptUse, bool& bDynCryptoUse, bool& bUdxProtocolUse,
                                    bool& bTcpFirstUse);
  void SaveFunctionSupportAndUseFlag(bool bUdxEncryptSupport, bool bDynCryptoSupport, bool bUdxProtocolSupport,
                                     bool bUdxEncryptUse, bool bDynCryptoUse, bool bUdxProtocolUse,
                                     bool bTcpFirstUse);
  // (now - install time) / 86400; 3650 when unknown, 0 when in the future.
  int64_t GetInstallDays();
  // Rebuilds the engine's own peer id from the current identity.
  void RebuildPeerId(bool bServerMode);

  bool IsInited() const { return m_bInited.load(); }

  // Network identity (host-order IPv4, 16-bit ports).
  std::atomic<int32_t> m_nNatType{0};
  std::atomic<uint32_t> m_dwLocalIP{0};
  std::atomic<uint32_t> m_dwExternalIP{0};
  std::atomic<uint16_t> m_wLocalPort{0};
  std::atomic<uint16_t> m_wExternalPort{0};
  std::atomic<uint32_t> m_dwBindIP{0};  // 0 = any
  std::atomic<uint16_t> m_wBindPort{0};  // 0 = choose at random
  std::atomic<uint16_t> m_wRtmpPort{19359};

  // Texts (set before the work thread starts, then only read).
  std::string m_strConfigDir;
  SERVER_ADDR m_addrQuery, m_addrReg, m_addrStun, m_addrStat;

  // Identity.
  std::atomic<uint32_t> m_dwUID{0};
  // The engine's own peer id (20 bytes), copied under its lock.
  void GetPeerID(char* out20);
  int m_nOperChap = 0;
  int m_nSubOperChap = 0;
  std::atomic<int64_t> m_llInstallTime{0};

  // Ciphers: keyed from the UID (work thread keys it), default key, packet header.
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
  std::atomic<int32_t> m_nRelayMode{1};
  std::atomic<int32_t> m_nAnnounceInterval{1200};
  std::atomic<int32_t> m_nTrackerValue1{0};
  std::atomic<int32_t> m_nTrackerValue2{0};
  STRATEGY_INFO m_stStrategy;  // under m_csStrategy once the engine runs
  CPortLock m_csStrategy;
  STRATEGY_INFO GetStrategy();

 private:
  bool ReadConfiguration();

  std::atomic<bool> m_bInited{false};
  CPortLock m_csIdentity;  // the peer id
  char m_szPeerID[20];
  CPortLock m_csLock;  // the facade lock: film table and pool list
  std::map<std::string, IEngineFileSession*> m_mapFileSessions;
  std::vector<CFileSessionMgrThread*> m_vecMgrThreads;
};

extern CTransmitLayerApp theApp;
extern ITransmitLayerSink* g_pTransmitLayerSink;
extern const char* gstrRecPostFix;
