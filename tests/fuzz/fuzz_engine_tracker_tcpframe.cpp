// Fuzz target: the tracker link's TCP frame splitter, the envelope of each frame and the readers
// of the bodies inside, over a stream cut at a point the first byte picks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/ZrIdea.h"
#include "engine/tracker/TrackerPacket.h"
#include "engine/wire/ZrsEnvelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  CZrIdea cipher;
  cipher.SetDefaultKey();
  std::vector<uint8_t> stream(data + 1, data + size);
  const size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);
  // The stream arrives in two reads, like a frame split over two receives.
  std::vector<uint8_t> buf(stream.begin(), stream.begin() + static_cast<long>(cut));
  size_t fed = cut;
  for (int round = 0; round < 2; ++round) {
    const int taken = ZrsTakeTcpFrames(buf.data(), static_cast<int>(buf.size()), 2048, [&](uint8_t* f, int n) {
      int off = 0;
      const int body = ZrsOpenEnvelope(f + ZRS_TCP_FRAME_HEAD, n - ZRS_TCP_FRAME_HEAD, cipher, off);
      if (body <= 0) return;
      const uint8_t* b = f + ZRS_TCP_FRAME_HEAD + off;
      ZrsLogonReply lr;
      ZrsParseLogonReply(b, body, lr);
      ZrsAnnounceReply ar;
      if (ZrsParseAnnounceReply(b, body, ar)) {
        ZrsPeerRecord p;
        for (int i = 0; i < ar.recordCount; ++i) ZrsGetPeerRecord(b, body, ar, i, p);
      }
      ZrsPeerMsg m;
      ZrsParsePeerMsg(b, body, m);
    });
    if (taken < 0) return 0;
    buf.erase(buf.begin(), buf.begin() + taken);
    buf.insert(buf.end(), stream.begin() + static_cast<long>(fed), stream.end());
    fed = stream.size();
  }
  return 0;
}
