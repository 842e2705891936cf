// A command-line argument as a refusal shows it: in single quotes ('' for an empty one), control
// characters written as escapes so the refusal stays one line, and a long argument cut to its
// head and tail with its length beside it.
#pragma once

#include <string>
#include <string_view>

namespace vexo {

// Arguments of up to this many characters are shown whole.
inline constexpr size_t kArgTextWholeLimit = 80;

std::string argText(std::string_view arg);

}  // namespace vexo
