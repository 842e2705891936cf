// The engine's configuration files.
#include "engine/core/EngineConfig.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/STLIniFile.h"

namespace {

constexpr int kMaxPiecesPerReq = 64;  // a block has 64 pieces

// The value -1 stands for a missing key, so the flag read from MachineInfo.cfg then stays as it
// is. Otherwise 0 clears the flag and any other number sets it.
void ApplyOverride(const CSTLIniFile& ini, const char* key, bool& flag) {
  const int v = ini.readInt("zorel", key, -1);
  if (v != -1) flag = (v != 0);
}

// The use flags are kept under "use"; files written by earlier versions held "Use".
bool ReadUseFlag(const CSTLIniFile& ini, const char* section, bool def) {
  // The test is on the text, not the value, so a present "use" of 0 wins over an older "Use" of 1.
  // Only an absent or empty "use" lets the older key speak.
  if (!ini.read(section, "use").empty()) return ini.readBool(section, "use", def);
  return ini.readBool(section, "Use", def);
}

}  // namespace

// The folder may come with or without its closing slash: "cfg" and "cfg/" both give
// "cfg/custom.ini". An empty folder gives the bare name, which is then relative to the working
// directory.
std::string ConfigPath(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  return dir + (dir.back() == '/' ? "" : "/") + name;
}

// A null text gives an empty host with defPort, and callers test for the empty host to see that no
// address was given.
SERVER_ADDR ParseServerAddr(const char* text, unsigned short defPort) {
  SERVER_ADDR a;
  a.wPort = defPort;
  if (!text) return a;
  const char* colon = std::strchr(text, ':');
  if (!colon) {
    a.strHost = text;
    return a;
  }
  a.strHost.assign(text, static_cast<size_t>(colon - text));
  char* end = nullptr;
  const long port = std::strtol(colon + 1, &end, 10);
  // The first test refuses "host:" with no digits, the second "host:80x" with a tail. The range is
  // checked on the long before the cast, since 65537 would otherwise be cut down to port 1.
  if (end != colon + 1 && *end == 0 && port >= 1 && port <= 65535) a.wPort = static_cast<unsigned short>(port);
  return a;
}

// Writes out only on success, so after a failure the caller's variable still holds its former
// value. A host name may block the calling thread while it is looked up.
bool ResolveIPv4(const char* host, uint32_t& out) {
  if (!host || !*host) return false;
  in_addr a{};
  if (inet_pton(AF_INET, host, &a) == 1) {
    out = ntohl(a.s_addr);
    return true;
  }
  addrinfo hints{};
  // Limiting the answers to IPv4 is what makes the cast to sockaddr_in below valid. Only the first
  // answer is used.
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
  out = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return true;
}

void ReadCustomOptions(const std::string& dir, ENGINE_CUSTOM_OPTIONS& out) {
  out = ENGINE_CUSTOM_OPTIONS{};
  CSTLIniFile ini;
  ini.do_open(ConfigPath(dir, kCustomIni).c_str());
  out.bDebug = ini.readBool("zorel", "debuging", false);
  out.bUseLocalStrategy = ini.readBool("zorel", "use_local_strategy", false);
  out.bNotVerifyHashBlock = ini.readBool("zorel", "NotVerifyHashBlock", false);
  out.nMinPieceNumPerReq = ini.readIntInRange("zorel", "min_piece_num_per_req", 1, 1, kMaxPiecesPerReq);
  // An absent key reads as "1" and turns the flag on, while a text that does not start with a
  // number counts as 0 and turns it off.
  out.bUseFileNoBufferFlag = std::atoi(ini.read("zorel", "use_file_nobuffer_flag", "1").c_str()) != 0;
  out.nMaxReqDepth =
      ini.readIntInRange("zorel", "max_req_depth", kDefaultMaxReqDepth, kDefaultMaxReqDepth, kMaxReqDepthLimit);
  out.bSlowPeerCheck = ini.readBool("zorel", "slow_peer_check", false);
  out.bConnectResServersAtOnce = ini.readBool("zorel", "connect_res_at_once", false);
}

void ReadProfile(const std::string& dir, int64_t now, PROFILE_INFO& out) {
  out = PROFILE_INFO{};
  const std::string path = ConfigPath(dir, kProfileCfg);
  CSTLIniFile ini;
  ini.do_open(path.c_str());
  // Read as 64 bits because the uid uses the full unsigned 32-bit range: 3000000000 would not fit
  // an int.
  out.dwUID = static_cast<uint32_t>(ini.readInt64("SYSTEM", "uid", 0));
  out.llInstallTime = ini.readInt64("SYSTEM", "inst", 0);
  if (out.llInstallTime < 0) out.llInstallTime = 0;
  out.nOperChap = ini.readInt("SYSTEM", "OPERCHAP", 0);
  out.nSubOperChap = ini.readInt("SYSTEM", "SUBOPERCHAP", 0);
  // The install time is stamped once, at the first read that finds a uid; later reads find inst
  // set and leave the file alone. If the write fails, this run still uses now and the next read
  // stamps again.
  if (out.dwUID != 0 && out.llInstallTime == 0) {
    out.llInstallTime = now;
    ini.setkey_int64("SYSTEM", "inst", now);
    if (!ini.Write2File(path.c_str(), true)) std::fprintf(stderr, "config: cannot write %s\n", path.c_str());
  }
  out.strStun = ini.read("net", "stun_server");
  out.strStat = ini.read("net", "stat_server");
  out.strReg = ini.read("net", "reg_server");
  out.strQuery = ini.read("net", "query_server");
  out.strBindIp = ini.read("net", "bindip");
  if (!out.strBindIp.empty()) {
    // An unresolved address is flagged apart, because dwBindIp 0 alone would mean "any".
    // ReadConfiguration uses the flag to refuse the start.
    if (!ResolveIPv4(out.strBindIp.c_str(), out.dwBindIp)) {
      out.dwBindIp = 0;
      out.bBindIpUnresolved = true;
    }
  }
  out.nBindPort = ini.readIntInRange("net", "bindport", 0, 0, 65535);
}

int WriteProfileIdentity(const std::string& dir, uint32_t uid, int64_t inst) {
  const std::string path = ConfigPath(dir, kProfileCfg);
  CSTLIniFile ini;
  ini.do_open(path.c_str());
  ini.setkey_int64("SYSTEM", "uid", uid);
  ini.setkey_int64("SYSTEM", "inst", inst);
  return ini.Write2File(path.c_str(), true);
}

void LoadFunctionFlags(const std::string& dir, bool debug, FUNCTION_FLAGS& out) {
  out = FUNCTION_FLAGS{};
  CSTLIniFile ini;
  ini.do_open(ConfigPath(dir, kMachineInfoCfg).c_str());
  out.bUdxEncryptSupport = ini.readBool("UdxEncrypt", "Support", true);
  out.bDynCryptoSupport = ini.readBool("DynCrypto", "Support", true);
  out.bUdxProtocolSupport = ini.readBool("UdxProtocol", "Support", true);
  out.bUdxEncryptUse = ReadUseFlag(ini, "UdxEncrypt", true);
  out.bDynCryptoUse = ReadUseFlag(ini, "DynCrypto", true);
  out.bUdxProtocolUse = ReadUseFlag(ini, "UdxProtocol", true);
  out.bTcpFirstUse = ReadUseFlag(ini, "TcpFirst", false);
  // The overrides count only under the debug switch, which the caller must have read from
  // custom.ini beforehand.
  if (!debug) return;
  CSTLIniFile custom;
  custom.do_open(ConfigPath(dir, kCustomIni).c_str());
  ApplyOverride(custom, "support_udx_encrypt", out.bUdxEncryptSupport);
  ApplyOverride(custom, "support_dyncrypto", out.bDynCryptoSupport);
  ApplyOverride(custom, "support_udx_protocol", out.bUdxProtocolSupport);
  ApplyOverride(custom, "use_udx_encrypt", out.bUdxEncryptUse);
  ApplyOverride(custom, "use_dyncrypto", out.bDynCryptoUse);
  ApplyOverride(custom, "use_udx_protocol", out.bUdxProtocolUse);
  ApplyOverride(custom, "use_tcp_first", out.bTcpFirstUse);
}

int SaveFunctionFlags(const std::string& dir, const FUNCTION_FLAGS& flags) {
  const std::string path = ConfigPath(dir, kMachineInfoCfg);
  CSTLIniFile ini;
  ini.do_open(path.c_str());
  bool changed = false;
  // Writes a flag only when it differs from what the file now yields. The defaults given here must
  // match those in LoadFunctionFlags: with another default, a flag equal to it would be left out
  // of the file and then load as its opposite.
  auto sync = [&](const char* section, const char* key, bool def, bool value) {
    const bool isUse = std::strcmp(key, "use") == 0;
    const bool cur = isUse ? ReadUseFlag(ini, section, def) : ini.readBool(section, key, def);
    // A stale "Use" from an earlier version is folded into "use".
    const bool stale = isUse && !ini.read(section, "Use").empty();
    if (cur == value && !stale) return;
    changed = true;
    ini.setkey(section, key, value ? "1" : "0");
    if (isUse) ini.delkey(section, "Use");
  };
  sync("UdxEncrypt", "Support", true, flags.bUdxEncryptSupport);
  sync("DynCrypto", "Support", true, flags.bDynCryptoSupport);
  sync("UdxProtocol", "Support", true, flags.bUdxProtocolSupport);
  sync("UdxEncrypt", "use", true, flags.bUdxEncryptUse);
  sync("DynCrypto", "use", true, flags.bDynCryptoUse);
  sync("UdxProtocol", "use", true, flags.bUdxProtocolUse);
  sync("TcpFirst", "use", false, flags.bTcpFirstUse);
  // With nothing changed the file is not rewritten, and that counts as success.
  if (!changed) return 1;
  return ini.Write2File(path.c_str(), true);
}
