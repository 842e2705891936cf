/*
 * Connects a film session to engine settings, disk space, the final file close and the film table.
 * Each call first consults, or combines its result with, an override kept in the file-level
 * variables below, and otherwise goes to the engine or the system. Settings are guarded by a mutex
 * because they are a whole structure; the other overrides are single atomics.
 */
#include "engine/session/FileSessionEnv.h"

#include <atomic>
#include <mutex>
#include <string>

#include "engine/core/EngineContext.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/session/FileSession.h"
#include "engine/session/VODFile.h"
#include "port/HostInfo.h"

namespace {
std::mutex g_settingsMutex;
bool g_bTestSettings = false;
FILE_SESSION_SETTINGS g_testSettings;
std::atomic<CFileSessionEnv::FreeSpaceProbe> g_freeSpaceProbe{nullptr};
std::atomic<CFileSessionEnv::RemoveHook> g_removeHook{nullptr};
std::atomic<bool> g_bFinishCloseFault{false};
}  // namespace

FILE_SESSION_SETTINGS CFileSessionEnv::GetSettings(const CEngineContext* pCtx) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  if (g_bTestSettings) return g_testSettings;
  // Without a context the defaults from the structure's declaration apply.
  FILE_SESSION_SETTINGS s;
  if (!pCtx) return s;
  const CEngineContext& ctx = *pCtx;
  s.bNotVerifyHashBlock = ctx.m_custom.bNotVerifyHashBlock;
  s.bUseFileNoBuffer = ctx.m_custom.bUseFileNoBufferFlag;
  // One copy of the strategy is taken, so both flags come from the same state.
  const STRATEGY_INFO strategy = ctx.GetStrategy();
  s.bCrc2Player = strategy.bCrc2Player != 0;
  s.bCrcb2Send = strategy.bCrcb2Send != 0;
  return s;
}

void CFileSessionEnv::SetSettingsForTest(const FILE_SESSION_SETTINGS* pSettings) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_bTestSettings = pSettings != nullptr;
  if (pSettings) g_testSettings = *pSettings;
}

uint64_t CFileSessionEnv::GetFreeSpace(const char* pPath) {
  if (FreeSpaceProbe probe = g_freeSpaceProbe.load()) return probe(pPath);
  // Measured on the folder that holds the film, i.e. on the cache folder's own file system.
  std::string dir = pPath ? pPath : "";
  const size_t slash = dir.rfind('/');
  // For example, /cache/a.dat gives /cache, /a.dat gives / and a.dat gives the current folder.
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  uint64_t blockSize = 0;
  return GetFreeDiskSpaceInBytes(dir.c_str(), &blockSize);
}

void CFileSessionEnv::SetFreeSpaceProbeForTest(FreeSpaceProbe probe) { g_freeSpaceProbe = probe; }

bool CFileSessionEnv::CloseFinishedFile(CVODFile& file) {
  // The file is closed even when a test fault is set; the fault changes only the result.
  const bool ok = file.CloseChecked();
  return ok && !g_bFinishCloseFault.load();
}

void CFileSessionEnv::SetFinishCloseFaultForTest(bool bFail) { g_bFinishCloseFault = bFail; }

void CFileSessionEnv::RemoveFileSession(CEngineContext& ctx, CFileSession* pSession) {
  // An installed hook replaces the removal from the table instead of adding to it.
  if (RemoveHook hook = g_removeHook.load()) {
    hook(pSession);
    return;
  }
  ctx.Films().RemoveFileSession(pSession);
}

void CFileSessionEnv::SetRemoveHook(RemoveHook hook) { g_removeHook = hook; }
