// Pulls values out of a loosely structured reply text: after each segment marker, the text
// between a prefix and a suffix (the search screen's suggestion list).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

class ParseString {
 public:
  ParseString() = delete;
  // For each occurrence of segment (scanning on after it): the text between the end of the
  // first prefix and the start of the first suffix of what follows. A segment that lacks the
  // prefix or the suffix, or whose first suffix comes before the end of its prefix, ends the
  // extraction with the values found so far. Empty markers give no values.
  static std::vector<std::string> parseString(std::string_view text, std::string_view prefix, std::string_view suffix,
                                              std::string_view segment);
};

}  // namespace app
