// Reading and writing the engine's configuration files in its configuration folder:
// custom.ini (local options), MachineInfo.cfg (capability flags) and profile.cfg (identity,
// server overrides, bind address). Every value from disk is range-checked; a missing or
// damaged file gives the defaults.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* kCustomIni = "custom.ini";
inline constexpr const char* kMachineInfoCfg = "MachineInfo.cfg";
inline constexpr const char* kStrategyCfg = "strategy.cfg";
inline constexpr const char* kProfileCfg = "profile.cfg";

// Fixed server ports, used when an address carries no port of its own.
inline constexpr unsigned short kQueryServerPort = 1865;
// TCP ports tried last: by the tracker client when a tracker's own refuses, by the query client.
inline constexpr unsigned short kTrackerFallbackPort = 80;
inline constexpr unsigned short kQueryFallbackPort = 80;
inline constexpr unsigned short kRegServerPort = 1863;
inline constexpr unsigned short kStatServerPort = 5699;
inline constexpr unsigned short kStunServerPort = 3478;

// Built-in hosts of the servers that have one (the query server has none).
inline constexpr const char* kDefaultStunHost = "stun.vexo.net";
inline constexpr const char* kDefaultStatHost = "stat.vexo.net";
inline constexpr const char* kDefaultRegHost = "reg.vexo.net";

// Requests kept open to a fast peer by default, and the most a setting may ask.
inline constexpr int kDefaultMaxReqDepth = 6;
inline constexpr int kMaxReqDepthLimit = 256;

// custom.ini [zorel]
struct ENGINE_CUSTOM_OPTIONS {
  bool bDebug = false;               // debuging
  bool bUseLocalStrategy = false;    // use_local_strategy
  bool bNotVerifyHashBlock = false;  // NotVerifyHashBlock
  int nMinPieceNumPerReq = 1;        // min_piece_num_per_req, 1..64
  bool bUseFileNoBufferFlag = true;  // use_file_nobuffer_flag
  // max_req_depth, 6..256: requests kept open to a peer that sends 20 KB/s or more (the depth
  // table's top row; slower rows keep their values).
  int nMaxReqDepth = kDefaultMaxReqDepth;
  // Live channels: drop peers that stay slow after their grace time (slow_peer_check), and
  // connect to the resource servers a tracker names at once rather than after the first 10 s
  // (connect_res_at_once). Both off by default.
  bool bSlowPeerCheck = false;
  bool bConnectResServersAtOnce = false;
};

// MachineInfo.cfg support and use flags.
struct FUNCTION_FLAGS {
  bool bUdxEncryptSupport = true;
  bool bDynCryptoSupport = true;
  bool bUdxProtocolSupport = true;
  bool bUdxEncryptUse = true;
  bool bDynCryptoUse = true;
  bool bUdxProtocolUse = true;
  bool bTcpFirstUse = false;
};

// One server address: host text and port.
struct SERVER_ADDR {
  std::string strHost;
  unsigned short wPort = 0;
};

// Splits "host" or "host:port": the host is the text before the first colon; a port of
// 1..65535 after it is taken, anything else leaves defPort.
SERVER_ADDR ParseServerAddr(const char* text, unsigned short defPort);

// profile.cfg
struct PROFILE_INFO {
  uint32_t dwUID = 0;                              // [SYSTEM] uid
  int64_t llInstallTime = 0;                       // [SYSTEM] inst, seconds since 1970 (0 = unknown)
  int nOperChap = 0;                               // [SYSTEM] OPERCHAP
  int nSubOperChap = 0;                            // [SYSTEM] SUBOPERCHAP
  std::string strStun, strStat, strReg, strQuery;  // [net] overrides ("" = none)
  std::string strBindIp;                           // [net] bindip as written ("" = none)
  uint32_t dwBindIp = 0;                           // resolved, host order (0 = any)
  bool bBindIpUnresolved = false;                  // bindip was set but does not resolve
  int nBindPort = 0;                               // [net] bindport, 0 or 1..65535
};

std::string ConfigPath(const std::string& dir, const char* name);

void ReadCustomOptions(const std::string& dir, ENGINE_CUSTOM_OPTIONS& out);
// Reads profile.cfg; when uid is set and inst is 0, inst = now and the file is rewritten.
void ReadProfile(const std::string& dir, int64_t now, PROFILE_INFO& out);
// Writes [SYSTEM] uid and inst into profile.cfg, keeping its other keys. 1 on success.
int WriteProfileIdentity(const std::string& dir, uint32_t uid, int64_t inst);

// MachineInfo.cfg flags, with the custom.ini overrides of the debug switch.
void LoadFunctionFlags(const std::string& dir, bool debug, FUNCTION_FLAGS& out);
// Rewrites MachineInfo.cfg when any flag differs from the file. 1 when written or unchanged.
int SaveFunctionFlags(const std::string& dir, const FUNCTION_FLAGS& flags);

// Resolves a dotted address or a host name to a host-order IPv4 address; false when it
// does not resolve.
bool ResolveIPv4(const char* host, uint32_t& out);
