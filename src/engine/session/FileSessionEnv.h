// What a film session asks of the rest of the engine: its settings (custom.ini and the
// strategy), free disk space and the engine's film table, each with a test hook.
#pragma once

#include <cstdint>

class CEngineContext;
class CFileSession;
class CVODFile;

struct FILE_SESSION_SETTINGS {
  bool bNotVerifyHashBlock = false;  // custom.ini NotVerifyHashBlock
  bool bCrc2Player = true;           // strategy crc2player: only verified blocks reach the reader
  bool bCrcb2Send = true;            // strategy crcb2send: verify a block before serving it
  bool bUseFileNoBuffer = true;      // custom.ini use_file_nobuffer_flag
};

class CFileSessionEnv {
 public:
  // The settings in force (pCtx's engine's, the defaults without one, or those a test installed).
  static FILE_SESSION_SETTINGS GetSettings(const CEngineContext* pCtx);
  static void SetSettingsForTest(const FILE_SESSION_SETTINGS* pSettings);  // null: engine's

  // Free bytes on the file system holding pPath (all ones when it cannot be measured).
  static uint64_t GetFreeSpace(const char* pPath);
  using FreeSpaceProbe = uint64_t (*)(const char* pPath);
  static void SetFreeSpaceProbeForTest(FreeSpaceProbe probe);  // null: the real measure

  // The data file's last close when a film finishes: true when the system took every byte.
  // A test can make it fail as a full disk at the last flush would.
  static bool CloseFinishedFile(CVODFile& file);
  static void SetFinishCloseFaultForTest(bool bFail);

  // The session is leaving its engine's film table (its destruction runs).
  static void RemoveFileSession(CEngineContext& ctx, CFileSession* pSession);
  using RemoveHook = void (*)(CFileSession* pSession);
  static void SetRemoveHook(RemoveHook hook);
};
