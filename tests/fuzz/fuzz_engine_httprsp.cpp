// Fuzz target: an HTTP source's answer as the peer reads it: header completeness, the status
// line and fields, then every value reader (ranges, boundary, keep-alive, server token); the
// rest of the input is read as the following part headers of a multipart answer, whose boundary
// is known (so part headers that end at their range line are found too).
#include <cstdint>
#include <string>

#include "engine/peer/HttpRspHeaderParser.h"

namespace {
void Reverse(uint8_t* b, int len) {
  for (int i = 0; i < len / 2; ++i) {
    const uint8_t t = b[i];
    b[i] = b[len - 1 - i];
    b[len - 1 - i] = t;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CHttpRspHeaderParser p;
  p.SetKnownBoundry("3d6b6a416f9b5", "3d6b6a416f9b5");
  size_t at = 0;
  for (int parts = 0; parts < 16 && at < size; ++parts) {
    const long end = p.IsHttpHeaderComplete(data + at, size - at);
    if (end <= 0) break;
    if (static_cast<size_t>(end) > size - at) __builtin_trap();
    if (p.ParseBuffer(data + at, size - at, static_cast<size_t>(end)) == 0) break;
    uint64_t s = 0, e = 0, t = 0;
    const uint64_t n = p.GetContentRange(s, e, t);
    if (n != 0 && (e < s || n != e - s + 1)) __builtin_trap();
    (void)p.GetContentLength();
    (void)p.GetBoundryValue();
    (void)p.IsHaveMultiPart();
    (void)p.IsConnectionKeepAlive();
    (void)p.GetLastModify();
    const std::string token = p.GetVEXOSecret(&Reverse);
    if (!token.empty() && token.size() != 8) __builtin_trap();
    at += static_cast<size_t>(end);
  }
  return 0;
}
