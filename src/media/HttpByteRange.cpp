// The byte range of an HTTP "Range" header.
#include "media/HttpByteRange.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Turns a header into inclusive offsets: 1 with both outputs set, 0 for a header it does not
// accept, -1 when no byte of the file falls in the range; the outputs change only on 1.
int ParseHttpByteRange(const char* header, long long size, long long* first, long long* last) {
  if (!header || !first || !last || size < 0 || std::strncmp(header, "bytes=", 6) != 0) return 0;
  const char* p = header + 6;
  while (*p == ' ') ++p;
  char* end = nullptr;
  errno = 0;
  if (*p == '-') {
    // strtoll would accept blanks or a sign here, so a digit is required first.
    if (p[1] < '0' || p[1] > '9') return 0;
    const long long suffix = std::strtoll(p + 1, &end, 10);
    if (errno == ERANGE || suffix <= 0) return 0;
    if (size == 0) return -1;
    *first = suffix >= size ? 0 : size - suffix;
    *last = size - 1;
    return 1;
  }
  if (*p < '0' || *p > '9') return 0;
  const long long a = std::strtoll(p, &end, 10);
  if (errno == ERANGE || *end != '-') return 0;
  const char* q = end + 1;
  // With size 1000, "500-" keeps this default and gives 500 to 999; "900-2000" is cut to 900 to
  // 999.
  long long b = size - 1;
  if (*q >= '0' && *q <= '9') {
    b = std::strtoll(q, &end, 10);
    if (errno == ERANGE || b < a) return 0;
    if (b > size - 1) b = size - 1;
  }
  if (a >= size) return -1;
  *first = a;
  *last = b;
  return 1;
}
