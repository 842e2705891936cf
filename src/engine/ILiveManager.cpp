// The engine's hold on the live manager: the registration and the null manager.
#include "engine/ILiveManager.h"

#include <atomic>
#include <cstring>

#include "port/WireCursor.h"

namespace {

// What a missing live manager does: nothing, and answers null or false.
class CNullLiveManager final : public ILiveManager {
 public:
  int init(unsigned short&, bool, uint32_t) override { return 0; }
  void deinit() override {}
  void RunCallBack(long, uint64_t) override {}
  IFileSessionBase* StartLiveSession(const char*, const char*, long long, IFileSessionSink*) override {
    return nullptr;
  }
  CLiveSession* FindLiveSession(const char*) override { return nullptr; }
  bool PostLiveSessionMessage(CLiveSession*, unsigned, long, long) override { return false; }
  bool OnAcceptLiveConn(int, const char*, int, IZrUdxConnect*, bool) override { return false; }
  int OnAnnounceFromUdpTracker(stZRS_UDP_PACKET*) override { return 0; }
  void OnAnnounceFromTcpTracker(const char*, const char*, int) override {}
  bool GetLiveSessionMinRTTAndConn(int&, int&, int&, int&) override { return false; }
  int GetListenPort() override { return 0; }
  void SetEngineServices(ILiveEngineServices*) override {}
};

}  // namespace

ILiveManager* NullLiveManager() {
  // Keeps no state: one serves every engine that has no live manager.
  static CNullLiveManager manager;
  return &manager;
}

bool ILiveManager::IsLiveHandshake(const char* pData, int nLength) {
  // A negative length (nothing received) is refused rather than read as a huge one.
  if (!pData || nLength < 80) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(pData);
  if (GetLE32(p) != 0xA973F984u || GetLE32(p + 4) != 0xD258u) return false;
  return std::memcmp(p + 10, p + 34, 2) == 0;
}
