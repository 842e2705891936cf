// LiveTrackerReply: reads a tracker's announce reply for a live channel: the announce interval
// and the 34-byte peer records (either layout), bounds-checked before any record is read.
#pragma once

#include <cstdint>
#include <vector>

// One peer a tracker lists (addresses in host order).
struct LiveTrackerPeerRecord {
  uint8_t peerId[20];
  uint16_t wNatType;
  uint32_t dwExternalIP;
  uint16_t wExternalPort;
  uint32_t dwLocalIP;
  uint16_t wLocalPort;
};

struct LiveTrackerReply {
  uint32_t nIntervalSeconds = 0;  // clamped to [kMinInterval, kMaxInterval]
  std::vector<LiveTrackerPeerRecord> records;
};

class CLiveTrackerReplyParser {
 public:
  static constexpr int kHeaderLen = 28;
  static constexpr int kRecordLen = 34;
  static constexpr uint32_t kMinIntervalSeconds = 10;
  static constexpr uint32_t kMaxIntervalSeconds = 3600;
  static constexpr int kIntervalOffset = 16;

  // Records start at byte 28 when the bytes after the header are whole records, else at
  // 28 + the big-endian u16 at bytes 28-29. False (out untouched) for a reply shorter than the
  // header or whose record offset lies past its end; only whole records inside the reply are
  // read.
  static bool Parse(const uint8_t* pData, int nLen, LiveTrackerReply& out);
};
