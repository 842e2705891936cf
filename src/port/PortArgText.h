// A command-line argument as a refusal shows it: in single quotes ('' for an empty one), control
// characters written as escapes so the refusal stays one line, and a long argument cut to its
// head and tail with its length beside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Arguments of up to this many characters are shown whole.
inline constexpr size_t kArgTextWholeLimit = 80;

std::string ArgText(std::string_view arg);
