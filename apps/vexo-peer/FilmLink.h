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

// "vxfilm://hashid=HASH|size=SIZE|name=NAME", the name's '|', '/', '%' and control bytes
// escaped as %XX.
std::string MakeFilmLink(const FILM_LINK& link);
// False when the text is not a vxfilm:// link or names no valid hash or no size.
bool ParseFilmLink(const std::string& text, FILM_LINK& out);
