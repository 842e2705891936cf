/*
 * Scans a text for segment markers and copies out the value after each, stopping at the first
 * malformed segment.
 */
#include "app/feeds/ParseString.h"

namespace app {

std::vector<std::string> ParseString::parseString(std::string_view text, std::string_view prefix,
                                                  std::string_view suffix, std::string_view segment) {
  std::vector<std::string> values;
  if (segment.empty() || prefix.empty() || suffix.empty()) return values;
  std::string_view rest = text;
  size_t at = rest.find(segment);
  while (at != std::string_view::npos) {
    rest = rest.substr(at + segment.size());
    const size_t p = rest.find(prefix);
    const size_t s = rest.find(suffix);
    // Both markers are searched from the same point, so identical ones meet at p == s and end the
    // scan. With "[" and "]", "[ab]" gives p 0, s 3 and the value "ab".
    if (p == std::string_view::npos || s == std::string_view::npos || s < p + prefix.size()) break;
    values.emplace_back(rest.substr(p + prefix.size(), s - (p + prefix.size())));
    at = rest.find(segment);
  }
  return values;
}

}  // namespace app
