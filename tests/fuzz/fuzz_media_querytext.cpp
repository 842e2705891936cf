// Hostile texts from the query server's answers (film names in GB 18030 or code page 936) and
// demuxer URLs: conversions give well-formed UTF-8 or nothing, and a URL either names a sink
// number or is refused.
#include <cstdint>
#include <string>

#include "media/ChineseText.h"
#include "media/VxFilmFile.h"
#include "port/UtfConverter.h"

namespace {

bool WellFormed(const std::string& s) { return UtfConverter::ToUtf8(UtfConverter::FromUtf8(s)) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string a = DecodeGB18030Text(text.c_str());
  const std::string b = DecodeCP936Text(text.c_str());
  if (!WellFormed(a) || !WellFormed(b)) __builtin_trap();
  std::string path;
  long id = 0;
  const std::string url = "vxfilm://" + text;
  if (ParseVxFilmUrl(url.c_str(), path, id)) {
    if (id <= 0 || path.size() >= url.size()) __builtin_trap();
    // The URL the player would write for the same film reads back the same.
    std::string path2;
    long id2 = 0;
    if (!ParseVxFilmUrl(MakeVxFilmUrl(path, id).c_str(), path2, id2) || path2 != path || id2 != id) __builtin_trap();
  }
  return 0;
}
