// Small text operations the feed readers, splitters and record queries share: trimming, plain
// replacement, splitting at a marker, and UTF-8-aware trimming of trailing characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// Trims white space and line ends (ASCII space, tab, CR, LF, VT, FF, and U+0085, U+00A0,
// U+2028, U+2029, U+3000 in UTF-8) from both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);
// Every occurrence of what replaced by with, scanning left to right without rescanning the
// replacement. An empty what changes nothing.
std::string replaceAll(std::string_view text, std::string_view what, std::string_view with);
inline std::string removeAll(std::string_view text, std::string_view what) { return replaceAll(text, what, ""); }
// The pieces between occurrences of separator: the text before the first one is the first
// piece; a text without it gives one piece; an empty separator gives the text itself.
std::vector<std::string> split(std::string_view text, std::string_view separator);
// The text less its last n characters (UTF-8 code points; a broken sequence counts one per
// byte). Fewer characters than n gives "".
std::string dropLastCharacters(std::string_view text, size_t n);
// printf into a std::string ("C" locale numbers as the run loop sets them).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// True when text is 1 to maxLen ASCII digits.
bool isDigits(std::string_view text, size_t maxLen = 20);

}  // namespace app
