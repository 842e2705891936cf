// Film links of vexo-peer: writing the keyed "vxfilm://" form and reading the keyed and
// positional forms (hash, name, size) that the application's link reader accepts.
#pragma once

#include <cstdint>
#include <string>

struct FILM_LINK {
  std::string strHash;  // 32-character hash text
  std::string strName;
  uint64_t u64Size = 0;
};

// "vxfilm://hashid=HASH|name=NAME|size=SIZE", the name's '|', '/', '%' and control bytes
// escaped as %XX.
std::string MakeFilmLink(const FILM_LINK& link);
// False when the text is not a vxfilm:// link or names no valid hash or size.
bool ParseFilmLink(const std::string& text, FILM_LINK& out);
