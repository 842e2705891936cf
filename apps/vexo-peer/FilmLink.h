// Film links of vexo-peer: the keyed "vxfilm://" form it prints for a seeded film, and the
// links it accepts to fetch, read by the media layer's film-link parser (HashNameDecoder).
#pragma once

#include <cstdint>
#include <string>

struct FILM_LINK {
  std::string strHash;  // 32-character hash text
  std::string strName;
  uint64_t u64Size = 0;
};

// The form of a film link, as messages show it.
extern const char* const kFilmLinkForm;

// "vxfilm://hashid=HASH|size=SIZE|name=NAME", the name's '|', '/', '%' and control bytes
// escaped as %XX.
std::string MakeFilmLink(const FILM_LINK& link);
// The text in single quotes (a quote inside as '\''): pasted into a shell, one word.
std::string ShellQuoted(const std::string& text);
// The largest film the engine takes (films stay below 4 GiB).
constexpr uint64_t kMaxFilmLinkSize = 0xFFFFFFFFull - 262144;
// False when the text is not a vxfilm:// link or names no valid hash, no size (or one above
// kMaxFilmLinkSize, or too large to read) or no name; pProblem (if given) then says which parts
// are wrong. The hash comes out in upper case.
bool ParseFilmLink(const std::string& text, FILM_LINK& out, std::string* pProblem = nullptr);
