// The engine's public helpers that need no engine (the entry points on the default engine live
// with the engine object, engine/Engine.cpp).
#include "engine/EngineAssembly.h"

#include "engine/core/PeerId.h"

std::string EnginePeerIdHex(uint32_t uid, uint32_t version, bool bUdx) {
  char id[20];
  ZrUID2BtPeerID(nullptr, uid, version, "vf", '-', false, false, false, false, true, true, false, bUdx, id);
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (char c : id) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}
