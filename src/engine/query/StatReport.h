// Payloads of the six statistics reports (push-token registration and removal, usage records),
// each built into a zeroed buffer with its texts cut to fit; the tracker session sends them.
#pragma once

#include <cstdint>

enum : uint16_t {
  STAT_REPORT_NOTIFY_SET = 1,
  STAT_REPORT_NOTIFY_UNSET = 2,
  STAT_REPORT_CLICK = 3,
  STAT_REPORT_PLAY_END = 4,
  STAT_REPORT_PLAYER_SESSION = 5,
  STAT_REPORT_AD_SHOW = 6,
};

// A payload must fit one control-packet record with its packet header, statistics body head and
// TCP frame (2048 - 2 - 10 - 44 - 8 bytes), so longer texts are cut to this.
constexpr int STAT_MAX_PAYLOAD = 1984;
constexpr int STAT_MAX_TOKEN = 254;  // push tokens (a 256-byte buffer in the report)

// Each builder writes into out (cap bytes, at most STAT_MAX_PAYLOAD are used) and returns the
// payload length, or 0 when out is null or cap cannot hold the fixed part. A null text is sent
// as an empty one; texts longer than their limit are cut, never written past the buffer.
int StatBuildNotifyReport(const char* token, bool flag, uint8_t* out, int cap);  // types 1 and 2
int StatBuildClickReport(const char* text1, const char* text2, uint32_t value, uint8_t* out, int cap);
int StatBuildPlayEndReport(const char* text, uint32_t value1, uint32_t value2, uint8_t* out, int cap);
int StatBuildPlayerSessionReport(uint32_t value1, uint32_t value2, uint8_t* out, int cap);
int StatBuildAdShowReport(int a, int b, int c, int d, const char* text1, int e, const char* text2, uint8_t* out,
                          int cap);
