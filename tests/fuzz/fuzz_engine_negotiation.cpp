// Fuzz target: a relayed negotiation message (kinds 1 to 5) as the tracker delivers it, over
// UDP or as a frame from the tracker's TCP link, and its bodies read directly.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/peer/NegotiationMgrEx.h"
#include "engine/peer/NegotiationMsg.h"

namespace {

// Nothing leaves the process.
class CSilentPort final : public INegotiationPort {
 public:
  // Reports success without sending, so the engine goes on as after a send that worked.
  bool SendMsg2Peer(int, const uint8_t*, uint32_t, int, uint32_t, uint16_t, const uint8_t*, int) override {
    return true;
  }
  bool IsRelayEnabled() override { return true; }
  bool HasTrackerSession() override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CSilentPort port;
  // The context gets the address of the port and is used again for the next input, so the port has
  // to be static.
  GetEngineContext().Negotiation().SetPortForTest(&port);
  // Must come before data[0] and the range from data + 1, neither of which exists for an empty
  // input.
  if (size == 0) return 0;
  const bool overTcp = data[0] & 1;
  const std::vector<uint8_t> msg(data + 1, data + size);
  const int len = static_cast<int>(msg.size());
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (overTcp) {
    // The frame is an 8-byte head and then the message. The first four bytes give the length of
    // the whole frame, head included, high byte first, and the other four stay zero: a 20-byte
    // message gives 28, or 00 00 00 1C.
    std::vector<uint8_t> frame(8 + msg.size());
    const uint32_t total = static_cast<uint32_t>(frame.size());
    frame[0] = static_cast<uint8_t>(total >> 24);
    frame[1] = static_cast<uint8_t>(total >> 16);
    frame[2] = static_cast<uint8_t>(total >> 8);
    frame[3] = static_cast<uint8_t>(total);
    std::copy(msg.begin(), msg.end(), frame.begin() + 8);
    GetEngineContext().Negotiation().AddTcpPackets(frame.data(), static_cast<int>(frame.size()));
    GetEngineContext().Negotiation().CheckTcpPackets();
  } else {
    GetEngineContext().Negotiation().OnTrackerRecv(msg.data(), len, from, false);
  }
  NEG_DOWNLOAD_REQ a;
  NEG_DOWNLOAD_RSP b;
  NEG_RETRY_CONNECT c;
  NEG_DOWNLOAD_RSP2 d;
  NegReadDownloadFileReq(msg.data(), len, a);
  NegReadDownloadFileRsp(msg.data(), len, b);
  NegReadRetryConnect(msg.data(), len, c);
  // The list is a view into msg, so it is checked only after the reader accepts, and it may end at
  // the end of the message but not past it.
  if (NegReadDownloadFileRsp2(msg.data(), len, d) && (d.nListLen < 0 || d.pList + d.nListLen > msg.data() + len))
    __builtin_trap();
  if (a.strVendor.size() > 2 || a.strTransport.size() > 8) __builtin_trap();
  return 0;
}
