// Text and time helpers of the AMF layer: printf-style formatting into a string of any
// length, and broken-down UTC time to seconds since 1970.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>

namespace live {

// printf-style formatting of the arguments; the empty string when formatting fails.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vFormat(const char* fmt, va_list args);

// Seconds since 1970-01-01 00:00:00 UTC of a broken-down time read as UTC, on the
// Gregorian calendar; years before 1970 add no days. 32-bit result (wraps like the
// system's own clients). Month values outside 0..11 count as January.
int32_t timegm(const struct tm* t);

}  // namespace live
