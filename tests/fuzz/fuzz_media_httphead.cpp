// Hostile HTTP response heads: the parser stays within its bounds whatever the bytes, fed whole
// or byte by byte with the same result, and the look-ups over the kept head never misread.
#include <cstdint>
#include <string>

#include "media/downloader/HttpConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using downloader::http_head_parser;
  const char* bytes = reinterpret_cast<const char*>(data);
  http_head_parser whole;
  size_t used = 0;
  const int r = whole.feed(bytes, size, used);
  if (used > size || whole.head.size() > http_head_parser::kMaxHead) __builtin_trap();
  http_head_parser piecewise;
  int r2 = 0;
  size_t total = 0;
  for (size_t i = 0; i < size && r2 == 0; ++i) {
    size_t u = 0;
    r2 = piecewise.feed(bytes + i, 1, u);
    total += u;
  }
  if (r != r2 || total != used || piecewise.head != whole.head) __builtin_trap();
  downloader::http_record rec;
  rec.headers = whole.head;
  const int status = downloader::http_parse_status(rec.headers);
  if (status < -99 || status > 999) __builtin_trap();
  downloader::http_size(rec);
  int64_t first = 0, last = 0, total64 = 0;
  if (downloader::http_content_range(rec, first, last, total64) && first >= 0 && last < first) __builtin_trap();
  downloader::http_header(rec, "location:");
  return 0;
}
