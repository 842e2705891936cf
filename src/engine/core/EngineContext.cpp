// The engine's identity, settings and network identity.
#include "engine/core/EngineContext.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "crypto/BuiltinKeys.h"
#include "engine/ILiveEngineServices.h"
#include "engine/ILiveManager.h"
#include "engine/ITransmitLayerSink.h"
#include "engine/core/PeerId.h"
#include "engine/wire/DynRandomHeader.h"

// Holds the state the engine's parts share: server addresses, ciphers, settings, bind address and
// the engine's own peer id. ReadConfiguration fills most of it from the configuration files, lets
// the run's own bind settings replace those of profile.cfg, and ends by building the peer id from
// the stored values. SetServerAddrs has to come before it, or it would overwrite the overrides
// from profile.cfg. The peer id, the strategy and the vendor code each have their own lock and are
// handed out as copies. The object is counted by its holders, and the last Release runs the
// destroy function.
CEngineContext::CEngineContext()
    : m_strHandshakePassword(vexo_keys::kPeerHandshakePassword), m_services(NullEngineServices()) {
  std::memset(m_szPeerID, 0, sizeof(m_szPeerID));
  std::memset(m_szPacketHeader, 0, sizeof(m_szPacketHeader));
}

void CEngineContext::Release() {
  // fetch_sub returns the count before the decrement, so 1 marks the last holder. The
  // acquire-release order lets that holder see what the others wrote before they let go.
  if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The last holder: the engine object goes (its destructor runs nothing that needs a holder).
  std::function<void()> fn = std::move(m_fnDestroy);
  // The function was moved into a local because the call may destroy this object and m_fnDestroy
  // with it. No member may be touched after this line.
  if (fn) fn();
}

void CEngineContext::SetServices(const ENGINE_SERVICES& services) {
  m_services = services;
  FillNullEngineServices(m_services);
}

// Swaps the session under m_csTrackerSession, so code that holds this lock while using the session
// cannot have it replaced meanwhile. The former pointer goes back to the caller.
ITrackerSession* CEngineContext::PublishTrackerSession(ITrackerSession* pSession) {
  CAutoPortLock_PTR g(&m_csTrackerSession);
  return m_pTrackerSession.exchange(pSession);
}

// Falls back to NullLiveManager() while no manager is set, so callers need no test of their own
// for that case.
ILiveManager* CEngineContext::LiveManager() const {
  ILiveManager* p = m_pLiveManager.load(std::memory_order_acquire);
  return p ? p : NullLiveManager();
}

ILiveEngineServices* CEngineContext::LiveServices() const {
  ILiveEngineServices* p = m_pLiveServices.load(std::memory_order_acquire);
  return p ? p : NullLiveEngineServices();
}

void CEngineContext::SetPeerIDVendorCode(const char* code) {
  // Only a code of exactly two characters is taken; anything else leaves the former one in force.
  if (!code || std::strlen(code) != 2) return;
  std::lock_guard<std::mutex> g(m_vendorLock);
  m_szVendor[0] = code[0];
  m_szVendor[1] = code[1];
}

std::string CEngineContext::GetPeerIDVendorCode() const {
  std::lock_guard<std::mutex> g(m_vendorLock);
  return std::string(m_szVendor, 2);
}

// Compares only the first two bytes of the peer id, first with the built-in family codes and then,
// under the lock, with the vendor code set at run time.
bool CEngineContext::IsMyClientType(const char* peerId) const {
  if (!peerId) return false;
  if (IsOwnFamilyCode(peerId)) return true;
  std::lock_guard<std::mutex> g(m_vendorLock);
  return peerId[0] == m_szVendor[0] && peerId[1] == m_szVendor[1];
}

void CEngineContext::AskAppVersion(char* client, char* version) const {
  // Both buffers must hold kAppTextBuf bytes. They are cleared first so that without a sink the
  // caller gets two empty texts.
  std::memset(client, 0, kAppTextBuf);
  std::memset(version, 0, kAppTextBuf);
  ITransmitLayerSink* sink = m_pSink.load();
  if (sink) sink->GetAppVersion(client, version);
  // The last byte is forced to zero in case the application filled the whole buffer.
  client[kAppTextBuf - 1] = 0;
  version[kAppTextBuf - 1] = 0;
}

void CEngineContext::SetServerAddrs(const char* pQuery, const char* pReg, const char* pStun, const char* pStat) {
  m_addrQuery = ParseServerAddr(pQuery, kQueryServerPort);
  m_addrReg = ParseServerAddr(pReg, kRegServerPort);
  m_addrStun = ParseServerAddr(pStun, kStunServerPort);
  m_addrStat = ParseServerAddr(pStat, kStatServerPort);
}

void CEngineContext::PrepareCiphers() {
  m_ideaDefault.SetDefaultKey();
  gBuildZrDynRandomHeader(m_szPacketHeader);
  // The key is made from the header bytes just built, so the two steps must keep this order and a
  // new header needs a new key.
  m_ideaHeader.SetKeyByData(m_szPacketHeader, sizeof(m_szPacketHeader));
}

void CEngineContext::SetHandshakePassword(const char* pPassword) {
  // A null or empty password brings back the built-in one.
  m_strHandshakePassword = pPassword && *pPassword ? pPassword : vexo_keys::kPeerHandshakePassword;
}

// out20 must have room for 20 bytes; no terminating zero is added.
void CEngineContext::GetPeerID(char* out20) {
  CAutoPortLock_PTR g(&m_csIdentity);
  std::memcpy(out20, m_szPeerID, sizeof(m_szPeerID));
}

STRATEGY_INFO CEngineContext::GetStrategy() const {
  CAutoPortLock_PTR g(&m_csStrategy);
  return m_stStrategy;
}

void CEngineContext::ReadStrategyInfo(const char* pSource) {
  // The source is parsed into a local, so the lock is held only for the copy and GetStrategy sees
  // either the whole old record or the whole new one.
  STRATEGY_INFO s;
  ::ReadStrategyInfo(pSource, s);
  CAutoPortLock_PTR g(&m_csStrategy);
  m_stStrategy = s;
}

int CEngineContext::LoadFunctionSupportAndUseFlag(bool& bUdxEncryptSupport, bool& bDynCryptoSupport,
                                                  bool& bUdxProtocolSupport, bool& bUdxEncryptUse, bool& bDynCryptoUse,
                                                  bool& bUdxProtocolUse, bool& bTcpFirstUse) {
  FUNCTION_FLAGS f;
  // The debug switch comes from m_custom, so ReadCustomOptions must have run before this.
  LoadFunctionFlags(m_strConfigDir, m_custom.bDebug, f);
  bUdxEncryptSupport = f.bUdxEncryptSupport;
  bDynCryptoSupport = f.bDynCryptoSupport;
  bUdxProtocolSupport = f.bUdxProtocolSupport;
  bUdxEncryptUse = f.bUdxEncryptUse;
  bDynCryptoUse = f.bDynCryptoUse;
  bUdxProtocolUse = f.bUdxProtocolUse;
  bTcpFirstUse = f.bTcpFirstUse;
  return 1;
}

void CEngineContext::SaveFunctionSupportAndUseFlag(bool bUdxEncryptSupport, bool bDynCryptoSupport,
                                                   bool bUdxProtocolSupport, bool bUdxEncryptUse, bool bDynCryptoUse,
                                                   bool bUdxProtocolUse, bool bTcpFirstUse) {
  FUNCTION_FLAGS f;
  f.bUdxEncryptSupport = bUdxEncryptSupport;
  f.bDynCryptoSupport = bDynCryptoSupport;
  f.bUdxProtocolSupport = bUdxProtocolSupport;
  f.bUdxEncryptUse = bUdxEncryptUse;
  f.bDynCryptoUse = bDynCryptoUse;
  f.bUdxProtocolUse = bUdxProtocolUse;
  f.bTcpFirstUse = bTcpFirstUse;
  if (!SaveFunctionFlags(m_strConfigDir, f)) std::fprintf(stderr, "engine: cannot write %s\n", kMachineInfoCfg);
}

int64_t CEngineContext::GetInstallDays() const {
  const int64_t inst = m_llInstallTime.load();
  // An unknown install time counts as ten years. Otherwise only full days count: 200000 seconds
  // give 2.
  if (inst == 0) return 3650;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (now < inst) return 0;
  return (now - inst) / 86400;
}

// A value of 0 or more in m_nUdxLinks decides alone: 0 is off, above 0 is on. A negative one
// leaves the choice to the configured use flag.
bool CEngineContext::UseUdxLinks() const {
  const int32_t udx = m_nUdxLinks.load();
  return udx >= 0 ? udx > 0 : m_bUdxProtocolUse.load();
}

bool CEngineContext::UseUdxEncryption() const {
  const int32_t udx = m_nUdxLinks.load();
  // Only 2 asks for encryption, so 1 means links without it. When the configuration decides, both
  // the support and the use flag must be set.
  return udx >= 0 ? udx == 2 : m_bUdxEncryptSupport.load() && m_bUdxEncryptUse.load();
}

void CEngineContext::RebuildPeerId(bool bServerMode) {
  char id[20];
  const int32_t udx = m_nUdxLinks.load();
  // The bit follows the support flag, not the use flag that UseUdxLinks reads, so with a negative
  // m_nUdxLinks the id can carry it while UseUdxLinks returns false.
  const bool udxBit = udx >= 0 ? udx > 0 : m_bUdxProtocolSupport.load();
  ZrUID2BtPeerID(this, m_dwUID.load(), 0, nullptr, '-', false, false, false, false, m_bUdxEncryptSupport.load(),
                 true, bServerMode, udxBit, id);
  CAutoPortLock_PTR g(&m_csIdentity);
  std::memcpy(m_szPeerID, id, sizeof(id));
}

namespace {

// The address (host order) can be bound here: it is one of this machine's.
bool IsBindableAddress(uint32_t dwIp) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // nothing to tell: the listeners report their own failure
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(dwIp);
  // The port is left at 0 so the system picks a free one and a busy port cannot spoil the test.
  // Only EADDRNOTAVAIL counts as "not ours"; any other error is left for the listeners to meet.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 || errno != EADDRNOTAVAIL;
  ::close(fd);
  return ok;
}

}  // namespace

bool CEngineContext::ReadConfiguration() {
  // Must come first, since the flags loaded further down depend on bDebug.
  ReadCustomOptions(m_strConfigDir, m_custom);
  ReadStrategyInfo(ConfigPath(m_strConfigDir, kStrategyCfg).c_str());

  PROFILE_INFO prof;
  ReadProfile(m_strConfigDir, static_cast<int64_t>(time(nullptr)), prof);
  // The run's own bind address replaces the one from profile.cfg before the checks below, so it is
  // held to the same rules.
  if (!m_strRunBindIp.empty()) {
    prof.strBindIp = m_strRunBindIp;
    prof.bBindIpUnresolved = !ResolveIPv4(prof.strBindIp.c_str(), prof.dwBindIp);
    // ResolveIPv4 leaves its output alone on failure, so without this the address from profile.cfg
    // would remain here.
    if (prof.bBindIpUnresolved) prof.dwBindIp = 0;
  }
  if (m_wRunBindPort != 0) prof.nBindPort = m_wRunBindPort;
  m_dwUID.store(prof.dwUID);
  m_llInstallTime.store(prof.llInstallTime);
  m_nOperChap = prof.nOperChap;
  m_nSubOperChap = prof.nSubOperChap;
  // For each server profile.cfg wins, then the address from SetServerAddrs, then the built-in
  // host. The test is on the host, so ":3478" from profile.cfg ends up at the built-in one. The
  // query server has no built-in host and may stay empty.
  if (!prof.strStun.empty()) m_addrStun = ParseServerAddr(prof.strStun.c_str(), kStunServerPort);
  if (!prof.strStat.empty()) m_addrStat = ParseServerAddr(prof.strStat.c_str(), kStatServerPort);
  if (!prof.strReg.empty()) m_addrReg = ParseServerAddr(prof.strReg.c_str(), kRegServerPort);
  if (!prof.strQuery.empty()) m_addrQuery = ParseServerAddr(prof.strQuery.c_str(), kQueryServerPort);
  if (m_addrStun.strHost.empty()) m_addrStun = ParseServerAddr(kDefaultStunHost, kStunServerPort);
  if (m_addrStat.strHost.empty()) m_addrStat = ParseServerAddr(kDefaultStatHost, kStatServerPort);
  if (m_addrReg.strHost.empty()) m_addrReg = ParseServerAddr(kDefaultRegHost, kRegServerPort);
  // A refusal here or below comes after the identity and server addresses were stored; the bind
  // address and the flags keep their former values.
  if (prof.bBindIpUnresolved) {
    // Binding anywhere else than the configured address is not an option.
    std::fprintf(stderr, "engine: bindip %s does not resolve; not starting\n", prof.strBindIp.c_str());
    return false;
  }
  if (prof.dwBindIp != 0 && !OnDatagramNet() && !IsBindableAddress(prof.dwBindIp)) {
    // The listeners could never bind: say so now instead of retrying ports for ever.
    std::fprintf(stderr, "engine: bindip %s is not an address of this machine; not starting\n", prof.strBindIp.c_str());
    return false;
  }
  m_dwBindIP.store(prof.dwBindIp);
  // 0 keeps the port in use (none before the first start, which picks one at random).
  if (prof.nBindPort != 0) m_wBindPort.store(static_cast<uint16_t>(prof.nBindPort));

  bool es, ds, ps, eu, du, pu, tf;
  LoadFunctionSupportAndUseFlag(es, ds, ps, eu, du, pu, tf);
  // The support flags, like the UID above, must be stored before RebuildPeerId below, which reads
  // them from the members.
  m_bUdxEncryptSupport.store(es);
  m_bUdxProtocolSupport.store(ps);
  m_bUdxEncryptUse.store(eu);
  m_bDynCryptoUse.store(du);
  m_bUdxProtocolUse.store(pu);
  m_bTcpFirst.store(tf);

  // An engine bound to an address of the host serves (server mode); one on an engine network
  // has its address there and is an ordinary client.
  RebuildPeerId(m_dwBindIP.load() != 0 && !OnDatagramNet());
  return true;
}
