// Peer id building and the client-family test.
#include "engine/core/PeerId.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/ITransmitLayerSink.h"
#include "engine/wire/WireBytes.h"
#include "port/PortUtil.h"

extern ITransmitLayerSink* g_pTransmitLayerSink;

namespace {

std::mutex g_vendorLock;
char g_szVendor[3] = "vf";
std::atomic<uint32_t> g_dwVersion{0};

// Buffers handed to the application; it writes at most 56 and 60 bytes, the rest is slack.
constexpr size_t kAppTextBuf = 256;

void AskAppVersion(char* client, char* version) {
  std::memset(client, 0, kAppTextBuf);
  std::memset(version, 0, kAppTextBuf);
  ITransmitLayerSink* sink = g_pTransmitLayerSink;
  if (sink) sink->GetAppVersion(client, version);
  client[kAppTextBuf - 1] = 0;
  version[kAppTextBuf - 1] = 0;
}

}  // namespace

char GetClientSubType(const char* clientText) {
  if (!clientText) return '-';
  if (std::strstr(clientText, "ipad")) return 'j';
  if (std::strstr(clientText, "iphone") || std::strstr(clientText, "ipod")) return 'i';
  if (std::strstr(clientText, "apad")) return 'b';
  if (std::strstr(clientText, "aphone")) return 'a';
  return '-';
}

char GetSelfClientSubType(char* clientTextOut) {
  char client[kAppTextBuf];
  char version[kAppTextBuf];
  AskAppVersion(client, version);
  if (clientTextOut) std::memcpy(clientTextOut, client, std::strlen(client) + 1);
  return GetClientSubType(client);
}

bool IsMyClientType(const char* peerId) {
  if (!peerId) return false;
  static const char* const kFamilies[] = {"zr", "hv", "vf", "bv", "qn", "sp"};
  for (const char* f : kFamilies) {
    if (peerId[0] == f[0] && peerId[1] == f[1]) return true;
  }
  std::lock_guard<std::mutex> g(g_vendorLock);
  return peerId[0] == g_szVendor[0] && peerId[1] == g_szVendor[1];
}

void SetPeerIDVendorCode(const char* code) {
  if (!code || std::strlen(code) != 2) return;
  std::lock_guard<std::mutex> g(g_vendorLock);
  g_szVendor[0] = code[0];
  g_szVendor[1] = code[1];
}

std::string GetPeerIDVendorCode() {
  std::lock_guard<std::mutex> g(g_vendorLock);
  return std::string(g_szVendor, 2);
}

uint32_t GetEngineVersionNum() { return g_dwVersion.load(); }

void ZrUID2BtPeerID(uint32_t uid, uint32_t version, const char* familyCode, char subtype, bool b0, bool b1, bool b2,
                    bool b3, bool encSupport, bool mseSupport, bool serverMode, bool udxSupport, char* out20) {
  if (!out20) return;
  if (version == 0) {
    char client[kAppTextBuf];
    char ver[kAppTextBuf];
    AskAppVersion(client, ver);
    version = MakeVersionNum(ver) & ~0xFFu;
    if (version != 0) g_dwVersion.store(version);
    subtype = GetClientSubType(client);
  }
  std::memset(out20, 0, 20);
  if (familyCode && familyCode[0] && familyCode[1] && IsMyClientType(familyCode)) {
    out20[0] = familyCode[0];
    out20[1] = familyCode[1];
  } else {
    const std::string v = GetPeerIDVendorCode();
    out20[0] = v[0];
    out20[1] = v[1];
  }
  out20[2] = subtype;
  PutLE32(reinterpret_cast<uint8_t*>(out20 + 3), uid);
  PutLE32(reinterpret_cast<uint8_t*>(out20 + 7), version);
  unsigned bits = (b1 && b0) ? 3u : (b1 ? 2u : (b0 ? 1u : 0u));
  if (b2) bits |= 1u << 2;
  if (b3) bits |= 1u << 3;
  if (encSupport && udxSupport) bits |= 1u << 4;
  if (mseSupport) bits |= 1u << 5;
  if (serverMode) bits |= 1u << 6;
  if (udxSupport) bits |= 1u << 7;
  out20[15] = static_cast<char>(bits);
}
