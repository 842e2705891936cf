// Film links: reads the hash, file name and size out of a "vxfilm://" link (positional or
// key=value fields, '|' or '/' separators, double-byte names, an enciphered "|info" field).
#pragma once

#include <string>

// Splits a film link into its hash text, name and size. The link is read from a private copy;
// the three outputs are assigned together at the end, except when an "|info" field deciphers to
// fewer than 5 characters, which leaves them as they were (callers start from empty outputs).
// The hash output is always either empty or a 32-character Base32 hash text in upper case (a
// link may spell it in either case: one film, one cache file): any other hash value in a link
// is refused, so a link can never name a file or folder of its own choosing.
// Sizes are kept whole up to 2^63-1 (larger values saturate there; a negative size reads 0).
void HashNameDecoder(const char* link, std::string& hash, std::string& name, unsigned long long& size);

// True for exactly 32 characters of the Base32 hash alphabet (letters of either case, 2..7):
// the only texts that may name a film's cache files, map entries and engine tasks.
bool IsFilmHashText(const std::string& text);
