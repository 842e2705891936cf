// Hostile film links: the parser stays inside its copy of the link, and whatever the link says,
// the hash it yields is empty or a 32-character Base32 hash text in upper case (never a path
// fragment).
#include <cstdint>
#include <string>

#include "media/HashNameDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string link(reinterpret_cast<const char*>(data), size);
  std::string hash, name;
  unsigned long long filmSize = 0;
  HashNameDecoder(link.c_str(), hash, name, filmSize);
  if (!hash.empty() && !IsFilmHashText(hash)) __builtin_trap();
  // One spelling of a film's hash: upper case, whatever case the link used.
  for (char c : hash)
    if (c >= 'a' && c <= 'z') __builtin_trap();
  if (filmSize > 9223372036854775807ull) __builtin_trap();
  // The same link with a scheme in front, as the player hands it over.
  const std::string withScheme = "vxfilm://" + link;
  HashNameDecoder(withScheme.c_str(), hash, name, filmSize);
  if (!hash.empty() && !IsFilmHashText(hash)) __builtin_trap();
  return 0;
}
