// Payloads of the statistics reports.
#include "engine/query/StatReport.h"

#include <algorithm>
#include <cstring>

#include "port/WireCursor.h"

namespace {

// Length of text, at most max (a null text is empty).
int CutLen(const char* text, int max) {
  // The max test also keeps a negative limit from being cast to size_t, where it would become a
  // huge bound and let strnlen run on.
  if (!text || max <= 0) return 0;
  return static_cast<int>(strnlen(text, static_cast<size_t>(max)));
}

// Copies n bytes of text and a zero byte at out+pos; returns the position after them.
int PutCut(uint8_t* out, int pos, const char* text, int n) {
  // With n at 0, text may be null, so the copy is skipped and just the zero byte is written.
  if (n > 0) std::memcpy(out + pos, text, static_cast<size_t>(n));
  out[pos + n] = 0;
  return pos + n + 1;
}

// The builders budget against the smaller of the two, so a larger buffer never yields a payload
// above STAT_MAX_PAYLOAD.
int Room(int cap) { return std::min(cap, STAT_MAX_PAYLOAD); }

}  // namespace

int StatBuildNotifyReport(const char* token, bool flag, uint8_t* out, int cap) {
  const int room = Room(cap);
  if (!out || room < 2) return 0;
  // The 2 covers the flag byte and the closing zero. A 300-character token with ample room is cut
  // to 254 and gives a payload of 1 + 254 + 1 = 256 bytes.
  const int n = CutLen(token, std::min(STAT_MAX_TOKEN, room - 2));
  out[0] = flag ? 1 : 0;
  return PutCut(out, 1, token, n);
}

int StatBuildClickReport(const char* text1, const char* text2, uint32_t value, uint8_t* out, int cap) {
  const int room = Room(cap);
  if (!out || room < 6) return 0;
  // The 6 is the 4-byte value plus two closing zeros. The first text is served first: at the full
  // 1984 bytes it may take 1978, which leaves the second text empty.
  const int n1 = CutLen(text1, std::min(2043, room - 6));
  const int n2 = CutLen(text2, std::min(2042 - n1, room - 6 - n1));
  PutBE32(out, value);
  int pos = PutCut(out, 4, text1, n1);
  pos = PutCut(out, pos, text2, n2);
  return pos;  // n1 + n2 + 6
}

int StatBuildPlayEndReport(const char* text, uint32_t value1, uint32_t value2, uint8_t* out, int cap) {
  const int room = Room(cap);
  if (!out || room < 9) return 0;
  const int n = CutLen(text, std::min(2039, room - 9));
  PutBE32(out, value1);
  PutBE32(out + 4, value2);
  return PutCut(out, 8, text, n);  // n + 9
}

int StatBuildPlayerSessionReport(uint32_t value1, uint32_t value2, uint8_t* out, int cap) {
  if (!out || Room(cap) < 8) return 0;
  PutBE32(out, value1);
  PutBE32(out + 4, value2);
  return 8;
}

int StatBuildAdShowReport(int a, int b, int c, int d, const char* text1, int e, const char* text2, uint8_t* out,
                          int cap) {
  const int room = Room(cap);
  if (!out || room < 12) return 0;
  // The 12 is five 16-bit fields plus two closing zeros. With room for 20 bytes, a 5-character
  // text1 leaves 3 for text2.
  const int n1 = CutLen(text1, room - 12);
  const int n2 = CutLen(text2, room - 12 - n1);
  PutBE16(out, static_cast<uint16_t>(a));
  PutBE16(out + 2, static_cast<uint16_t>(b));
  PutBE16(out + 4, static_cast<uint16_t>(c));
  PutBE16(out + 6, static_cast<uint16_t>(d));
  // e goes in front of both texts although it follows text1 in the parameters; like the other four
  // it keeps just its low 16 bits.
  PutBE16(out + 8, static_cast<uint16_t>(e));
  int pos = PutCut(out, 10, text1, n1);
  pos = PutCut(out, pos, text2, n2);
  return pos;  // n1 + n2 + 12
}
