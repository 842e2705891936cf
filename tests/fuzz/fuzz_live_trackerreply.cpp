// Fuzz target: a tracker's announce reply for a live channel: the interval and the peer records
// of either layout, read only within the reply.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "live/channel/LiveTrackerReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // An exact-size copy: a read past the reply is caught by the sanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  LiveTrackerReply out;
  if (!CLiveTrackerReplyParser::Parse(bytes.data(), static_cast<int>(bytes.size()), out)) return 0;
  if (out.nIntervalSeconds < CLiveTrackerReplyParser::kMinIntervalSeconds ||
      out.nIntervalSeconds > CLiveTrackerReplyParser::kMaxIntervalSeconds)
    std::abort();
  // Every record lies inside the reply, after the header.
  if (CLiveTrackerReplyParser::kHeaderLen + out.records.size() * CLiveTrackerReplyParser::kRecordLen > size)
    std::abort();
  return 0;
}
