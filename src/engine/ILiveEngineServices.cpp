// The registration of the engine services live channels use, and the null services that
// answer until the engine registers its own: offline, nothing running, every send refused.
#include "engine/ILiveEngineServices.h"

#include <cstring>

namespace {

// Gives live code fixed answers to every service call, so callers need no null test on the
// services object. Most methods ignore their arguments, and those with an output buffer zero it or
// leave it alone. The only state is the six byte counters at the end, handed out by reference from
// one shared instance, so what one caller stores there the next one reads.
class CNullLiveEngineServices final : public ILiveEngineServices {
 public:
  uint32_t GetUID() override { return 0; }
  void GetPeerID(uint8_t out20[20]) override { std::memset(out20, 0, 20); }
  int GetNatType() override { return 0; }
  uint32_t GetExternalIP() override { return 0; }
  uint32_t GetLocalIP() override { return 0; }
  uint16_t GetExternalPort() override { return 0; }
  uint16_t GetLocalPort() override { return 0; }
  bool IsServerMode() override { return false; }
  bool IsUdxEncryptOn() override { return false; }
  bool IsUdxUseOn() override { return false; }
  bool IsTcpFirstOn() override { return false; }
  bool IsSlowPeerCheckOn() override { return false; }
  bool IsConnectResServersAtOnceOn() override { return false; }
  int GetUdxSendWindow() override { return 0; }
  int GetUdxControlMethod() override { return 0; }
  // Not zero like its neighbours: an announce timer set from this waits 20 minutes instead of
  // firing continuously.
  int GetAnnounceIntervalSeconds() override { return 1200; }
  bool IsHaveTrackerList() override { return false; }
  IZrUdxConnect* CreateUdxConnect(IZrUdxConnectSink*, bool) override { return nullptr; }
  void AddUdxPacketPool(std::vector<IUdxPacket*>& packets) override { packets.clear(); }
  void AddDelayDestroyUdxConn(IZrUdxConnect*) override {}
  void AddZrsUdpMemBuf(stZRS_UDP_PACKET*) override {}
  // Here 1 is the refusal ("not online"), so returning 0 as the methods below do would report a
  // request as sent.
  int DownloadFileReq(const uint8_t*, uint32_t, int, uint32_t, uint16_t, const char*, const char*) override {
    return 1;
  }
  int DownloadFileRsp(const LIVE_DOWNLOAD_REQ&, uint32_t) override { return 0; }
  int DownloadFileRsp2(const LIVE_DOWNLOAD_REQ&, uint32_t, const uint8_t*, int) override { return 0; }
  int RetryConnect(const uint8_t*, uint32_t, int, uint32_t, uint16_t, const char*, const char*) override { return 0; }
  int SendAnnounce2Tracker(const uint8_t*, uint64_t, uint64_t, uint64_t, int, int, const bool*) override { return 0; }
  // Returning false obliges it to leave nUID, nVersion and the bits unwritten.
  bool CheckPeerId(const uint8_t*, uint32_t&, uint32_t&, bool*) override { return false; }
  void MakePeerId(uint32_t, uint32_t, const bool*, uint8_t out20[20]) override { std::memset(out20, 0, 20); }
  void AddResServer(const uint8_t*, uint32_t, int, uint32_t, uint32_t, uint16_t, uint16_t, const bool*,
                    uint32_t) override {}
  bool IsResServerUID(uint32_t) override { return false; }
  // One side of type 1 or 2 is enough, in either order: (1, 4) and (4, 1) give true, (3, 4) gives
  // false.
  bool IsCanMakeTCPConnPeerNAT(int a, int b) override { return a == 1 || a == 2 || b == 1 || b == 2; }
  bool IsCanMakeUDPConnPeerNAT(int, int) override { return false; }
  // Grants at once, so the callback is dropped without running and TcpConnectionFinish has no
  // place to free.
  bool IsCanMakeTcpConnection(const void*, std::function<void()>) override { return true; }
  void TcpConnectionFinish(const void*) override {}
  std::atomic<int32_t>& MaxLimInBytes() override { return m_in; }
  std::atomic<int32_t>& MaxLimInBytesPreCount() override { return m_inPre; }
  std::atomic<int32_t>& MaxLimOutBytes() override { return m_out; }
  std::atomic<int32_t>& InBytesStat() override { return m_inStat; }
  std::atomic<int32_t>& InBytesResStat() override { return m_inResStat; }
  std::atomic<int32_t>& OutBytesStat() override { return m_outStat; }
  void NoteUdxRtt(int, uint32_t) override {}

 private:
  // The budgets start at the largest int32_t, which no 32-bit byte count exceeds; the counters
  // below start at zero.
  std::atomic<int32_t> m_in{2147483647}, m_inPre{2147483647}, m_out{2147483647};
  std::atomic<int32_t> m_inStat{0}, m_inResStat{0}, m_outStat{0};
};

}  // namespace

ILiveEngineServices* NullLiveEngineServices() {
  // Stands in while no engine's services are registered (tests of the live code alone).
  static CNullLiveEngineServices services;
  return &services;
}
