// Peer id building and the client-family test.
#include "engine/core/PeerId.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/core/EngineContext.h"
#include "port/PortUtil.h"
#include "port/WireCursor.h"


char GetClientSubType(const char* clientText) {
  if (!clientText) return '-';
  if (std::strstr(clientText, "ipad")) return 'j';
  if (std::strstr(clientText, "iphone") || std::strstr(clientText, "ipod")) return 'i';
  if (std::strstr(clientText, "apad")) return 'b';
  if (std::strstr(clientText, "aphone")) return 'a';
  return '-';
}

// The second byte is read only after the first has matched a letter, so an empty string is not
// read past its terminator.
bool IsOwnFamilyCode(const char* peerId) {
  if (!peerId) return false;
  static const char* const kFamilies[] = {"zr", "hv", "vf", "bv", "qn", "sp"};
  for (const char* f : kFamilies) {
    if (peerId[0] == f[0] && peerId[1] == f[1]) return true;
  }
  return false;
}

void ZrUID2BtPeerID(CEngineContext* pCtx, uint32_t uid, uint32_t version, const char* familyCode, char subtype, bool b0,
                    bool b1, bool b2, bool b3, bool encSupport, bool mseSupport, bool serverMode, bool udxSupport,
                    char* out20) {
  if (!out20) return;
  // Version 0 also replaces the caller's subtype, which is used only with a nonzero version.
  if (version == 0) {
    char client[kAppTextBuf];
    char ver[kAppTextBuf];
    if (pCtx) {
      pCtx->AskAppVersion(client, ver);
    } else {
      client[0] = 0;
      ver[0] = 0;
    }
    // The low byte is cleared, so 0x01020304 becomes 0x01020300; a result of 0 is not stored in
    // the engine.
    version = MakeVersionNum(ver) & ~0xFFu;
    if (version != 0 && pCtx) pCtx->SetEngineVersionNum(version);
    subtype = GetClientSubType(client);
  }
  // Bytes 11 to 14 and 16 to 19 are not written below and stay zero. The id fills all 20 bytes
  // with no terminator, so it must not be handled as a C string.
  std::memset(out20, 0, 20);
  const bool ownFamily = pCtx ? pCtx->IsMyClientType(familyCode) : IsOwnFamilyCode(familyCode);
  if (familyCode && familyCode[0] && familyCode[1] && ownFamily) {
    out20[0] = familyCode[0];
    out20[1] = familyCode[1];
  } else {
    const std::string v = pCtx ? pCtx->GetPeerIDVendorCode() : std::string("vf");
    out20[0] = v[0];
    out20[1] = v[1];
  }
  out20[2] = subtype;
  PutLE32(reinterpret_cast<uint8_t*>(out20 + 3), uid);
  PutLE32(reinterpret_cast<uint8_t*>(out20 + 7), version);
  unsigned bits = (b1 && b0) ? 3u : (b1 ? 2u : (b0 ? 1u : 0u));
  if (b2) bits |= 1u << 2;
  if (b3) bits |= 1u << 3;
  // Encryption is announced only together with udxSupport. With just b0, encSupport and udxSupport
  // set, the byte is 1 + 16 + 128 = 145.
  if (encSupport && udxSupport) bits |= 1u << 4;
  if (mseSupport) bits |= 1u << 5;
  if (serverMode) bits |= 1u << 6;
  if (udxSupport) bits |= 1u << 7;
  out20[15] = static_cast<char>(bits);
}
