// Writing vexo-peer's film links and reading them through the media layer's parser.
#include "FilmLink.h"

#include <cstdio>

#include "media/HashNameDecoder.h"

namespace {

constexpr const char* kLinkPrefix = "vxfilm://";

}  // namespace

const char* const kFilmLinkForm = "vxfilm://hashid=HASH|size=BYTES|name=NAME";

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
  return std::string(kLinkPrefix) + "hashid=" + link.strHash + "|size=" + std::to_string(link.u64Size) +
         "|name=" + name;
}

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

bool ParseFilmLink(const std::string& text, FILM_LINK& out, std::string* pProblem) {
  std::string problem;
  FILM_LINK r;
  if (text.compare(0, std::char_traits<char>::length(kLinkPrefix), kLinkPrefix) != 0) {
    problem = std::string("it does not begin with ") + kLinkPrefix;
  } else {
    unsigned long long size = 0;
    HashNameDecoder(text.c_str(), r.strHash, r.strName, size);
    r.u64Size = size;
    auto add = [&problem](const std::string& what) { problem += (problem.empty() ? "" : "; ") + what; };
    if (!IsFilmHashText(r.strHash)) add("its hash (hashid=) is missing or not 32 base-32 characters");
    if (size == 0) add("its size (size=) is missing or not a number of bytes above 0");
    // The reader keeps sizes up to 2^63-1 and gives that for any larger number.
    else if (size >= 9223372036854775807ull) add("its size (size=) is too large a number");
    else if (size > kMaxFilmLinkSize)
      add("its size (size=) " + std::to_string(size) + " is above the largest film, " +
          std::to_string(kMaxFilmLinkSize) + " bytes");
    if (r.strName.empty()) add("its name (name=) is missing");
  }
  if (pProblem) *pProblem = problem;
  if (!problem.empty()) return false;
  out = r;
  return true;
}
