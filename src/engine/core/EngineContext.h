// CEngineContext: the engine's identity, settings and network identity, the one header through
// which peer/, tracker/, query/ and session/ read them. The facade fills it at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "crypto/CRC32.h"
#include "crypto/ZrIdea.h"
#include "engine/core/EngineConfig.h"
#include "engine/core/StrategyInfo.h"
#include "port/PortLock.h"

class ITransmitLayerSink;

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
  // custom.ini, strategy.cfg, profile.cfg (server overrides, identity, bind address) and
  // MachineInfo.cfg from m_strConfigDir, then the peer id. False when the configured bind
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
  STRATEGY_INFO GetStrategy();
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
  // The work thread holds a tracker list (films announce only then).
  std::atomic<bool> m_bHaveTrackerList{false};

  // Texts (set before the work thread starts, then only read).
  std::string m_strConfigDir;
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

 private:
  CPortLock m_csIdentity;  // the peer id
  char m_szPeerID[20];
  CPortLock m_csStrategy;
  STRATEGY_INFO m_stStrategy;
  std::string m_strHandshakePassword;
};

// The engine's one context (it lives as long as the process).
CEngineContext& GetEngineContext();

// The application's callbacks (TransmitLayerInit sets it; the last call wins).
extern ITransmitLayerSink* g_pTransmitLayerSink;
