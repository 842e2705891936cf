// Texts of the query server's answers: film names in GB 18030 or code page 936 turned into
// UTF-8 through the C library's converters.
#pragma once

#include <string>

// UTF-8 of a NUL-terminated GB 18030 text; empty for null, empty or undecodable input
// (an ill-formed or truncated sequence gives an empty text, never a partial one).
std::string DecodeGB18030Text(const char* text);
// The same for code page 936 (GBK).
std::string DecodeCP936Text(const char* text);
