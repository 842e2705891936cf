// Writing vexo-peer's film links and reading them through the media layer's parser.
#include "FilmLink.h"

#include <cstdio>

#include "media/HashNameDecoder.h"

std::string MakeFilmLink(const FILM_LINK& link) {
  std::string name;
  for (unsigned char c : link.strName) {
    if (c == '|' || c == '/' || c == '%' || c < 0x20 || c == 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      name += buf;
    } else {
      name += static_cast<char>(c);
    }
  }
  // The name goes last: the parser joins a field that ends inside a two-byte character with
  // the one after it, which a UTF-8 name may look like.
  return "vxfilm://hashid=" + link.strHash + "|size=" + std::to_string(link.u64Size) + "|name=" + name;
}

bool ParseFilmLink(const std::string& text, FILM_LINK& out) {
  static const std::string kPrefix = "vxfilm://";
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  FILM_LINK r;
  unsigned long long size = 0;
  HashNameDecoder(text.c_str(), r.strHash, r.strName, size);
  if (!IsFilmHashText(r.strHash) || size == 0) return false;
  r.u64Size = size;
  out = r;
  return true;
}
