// GB 18030 and code page 936 to UTF-8.
#include "media/ChineseText.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::string DecodeWith(const char* encoding, const char* text) {
  if (!text || !*text) return std::string();
  iconv_t cd = iconv_open("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "media: no converter from %s: %s\n", encoding, std::strerror(errno));
    return std::string();
  }
  const size_t len = std::strlen(text);
  // Every source byte becomes at most 4 bytes of UTF-8 (a 4-byte GB 18030 sequence gives at
  // most 4, a 2-byte one at most 3, ASCII 1); len * 4 cannot overflow for a text in memory.
  std::vector<char> out(len * 4 + 4);
  char* in = const_cast<char*>(text);
  size_t inLeft = len;
  char* o = out.data();
  size_t outLeft = out.size();
  const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  bool ok = r != static_cast<size_t>(-1) && inLeft == 0;
  if (ok) {
    // Flush any shift state (none for these encodings, but the protocol asks for it).
    ok = iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<size_t>(-1);
  }
  iconv_close(cd);
  if (!ok) return std::string();
  return std::string(out.data(), out.size() - outLeft);
}

}  // namespace

std::string DecodeGB18030Text(const char* text) { return DecodeWith("GB18030", text); }
std::string DecodeCP936Text(const char* text) { return DecodeWith("CP936", text); }
