// The engine's public helpers that need no engine (the entry points on the default engine live
// with the engine object, engine/Engine.cpp).
#include "engine/EngineAssembly.h"

#include "engine/core/EngineConfig.h"
#include "engine/core/PeerId.h"
#include "engine/core/STLIniFile.h"
#include "engine/session/FilmSeeder.h"

std::string EnginePeerIdHex(uint32_t uid, uint32_t version, bool bUdx, bool bServerMode) {
  char id[20];
  ZrUID2BtPeerID(nullptr, uid, version, "vf", '-', false, false, false, false, true, true, bServerMode, bUdx, id);
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (char c : id) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

uint32_t EngineStoredUID(const std::string& strConfigDir) {
  CSTLIniFile ini;
  ini.do_open(ConfigPath(strConfigDir, kProfileCfg).c_str());
  return static_cast<uint32_t>(ini.readInt64("SYSTEM", "uid", 0));
}

const char* EngineSeedCancelledReason() { return CFilmSeeder::kSeedCancelled; }
