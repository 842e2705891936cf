// Date parser with the POSIX strptime conversions, under its own name so it never collides
// with the C library's strptime; used for HTTP dates and the hash library's time stamps.
#pragma once

#include <ctime>

// Parses `text` by `format` into the fields of *tm that the format names; the other fields are
// left as they are. Returns a pointer just after the parsed text, or null on a mismatch (or a
// null argument). Conversions: %% %a %A %b %B %h %C %c %D %d %e %E. %O. %H %k %I %l %j %M %m
// %n %t %p %R %r %S %T %U %W %w %X %x %Y %y; white space in the format matches any run of white
// space (none included); any other character matches itself. Day and month names are English,
// full or three letters, any case. Numbers take at most as many digits as the field's largest
// value and may be preceded by white space. %y below 69 is 20yy, else 19yy; %C sets the century
// and combines with %y in either order. %I and %l read 12 as 0; %p ("AM"/"PM", any case) moves
// an hour below 12 into the afternoon and 12 AM to 0. %U and %W are checked but not stored.
const char* PortStrptime(const char* text, const char* format, struct tm* tm);
