#include "PeerApp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/core/EngineConfig.h"
#include "engine/core/EngineServices.h"
#include "engine/core/PeerId.h"
#include "engine/core/STLIniFile.h"
#include "engine/peer/PeerServices.h"
#include "engine/query/EngineQueryService.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/runtime/WorkThread.h"
#include "engine/tracker/EngineTrackerHost.h"

namespace {
bool MakeDirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i < path.size(); ++i) {
    cur += path[i];
    if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
      if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}
}  // namespace

void CFilmSink::OnStatusRpt(const char* pStatus) {
  if (!m_bQuiet && pStatus) std::fprintf(stderr, "\nvexo-peer: %s\n", pStatus);
}

void CPeerApp::GetAppVersion(char* pPlatform, char* pVersion) {
  std::strcpy(pPlatform, "linux");
  std::strcpy(pVersion, "1.0.0.0");
}

void CPeerApp::log_status(const char* pText) {
  if (!m_opt.bQuiet && pText) std::fprintf(stderr, "engine: %s\n", pText);
}

bool CPeerApp::PrepareDirs() {
  if (!MakeDirs(m_opt.strConfigDir) || !MakeDirs(m_opt.strCacheDir)) {
    std::fprintf(stderr, "vexo-peer: cannot create %s or %s\n", m_opt.strConfigDir.c_str(), m_opt.strCacheDir.c_str());
    return false;
  }
  return true;
}

bool CPeerApp::Start() {
  if (!PrepareDirs()) return false;
  if (m_opt.dwUID != 0 || m_opt.nPort != 0 || !m_opt.strBindIP.empty()) {
    const std::string path = ConfigPath(m_opt.strConfigDir, kProfileCfg);
    CSTLIniFile ini;
    ini.do_open(path.c_str());
    if (m_opt.dwUID != 0) ini.setkey_int64("SYSTEM", "uid", m_opt.dwUID);
    if (m_opt.nPort != 0) ini.setkey_int("net", "bindport", m_opt.nPort);
    if (!m_opt.strBindIP.empty()) ini.setkey("net", "bindip", m_opt.strBindIP.c_str());
    if (!ini.Write2File(path.c_str(), true)) {
      std::fprintf(stderr, "vexo-peer: cannot write %s\n", path.c_str());
      return false;
    }
  }
  ENGINE_SERVICES services;
  RegisterTrackerServices(services);
  RegisterPeerServices(services);
  SetEngineServices(services);
  if (m_opt.nTrackerFallbackPort >= 0) SetTrackerFallbackPort(static_cast<unsigned short>(m_opt.nTrackerFallbackPort));
  if (m_opt.nQueryFallbackPort >= 0) SetQueryFallbackPort(static_cast<unsigned short>(m_opt.nQueryFallbackPort));
  // Films added right after start-up read their hash tables at once.
  if (!OpenHashLibraryEarly(m_opt.strConfigDir.c_str()))
    std::fprintf(stderr, "vexo-peer: cannot open the hash library in %s\n", m_opt.strConfigDir.c_str());
  m_pEngine = TransmitLayerInit(this);
  m_pEngine->SetServerAddrs(m_opt.strQuery.c_str(), m_opt.strReg.empty() ? m_opt.strQuery.c_str() : m_opt.strReg.c_str(),
                            m_opt.strStun.c_str(), m_opt.strStat.c_str());
  if (!m_pEngine->InitInstance(m_opt.strConfigDir.c_str(), 0)) {
    std::fprintf(stderr, "vexo-peer: the engine did not start (is --query set?)\n");
    return false;
  }
  return true;
}

void CPeerApp::Stop() {
  if (m_pEngine) m_pEngine->ExitInstance();
  m_pEngine = nullptr;
  // The film-session threads end on their own after the engine's exit; the process waits
  // for them before its globals go away.
  for (int i = 0; i < 500 && GetFileSessionTable().GetFileSessionMgrThreadCount() > 0; ++i) usleep(10000);
  usleep(100000);
}

std::string PeerIdHexForUid(uint32_t uid) {
  char id[20];
  ZrUID2BtPeerID(uid, 0x01000000, "vf", '-', false, false, false, false, true, true, false, true, id);
  std::string hex;
  char b[3];
  for (char c : id) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
    hex += b;
  }
  return hex;
}
