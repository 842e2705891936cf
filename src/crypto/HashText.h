// Base32 text of a 20-byte hash (32 characters, RFC 4648 alphabet, no padding), the form
// in which films are named in links, file names, tables and URLs.
#pragma once

#include <cstddef>

// Writes the 32 Base32 characters of the 20 bytes at hash20 and a terminating NUL into
// out33 (33 bytes). Returns 1.
int HashToString(const unsigned char* hash20, char* out33);

// Decodes the first 32 characters of a NUL-terminated text into 20 bytes. Letters of either
// case and the digits 2..7 are accepted; characters after the 32nd are ignored. Returns 1,
// or 0 (out20 untouched) when text is null, shorter than 32 characters or holds any other
// character among its first 32. The all-'A' text is accepted here and gives 20 zero bytes.
int HashFromString(const char* text, unsigned char* out20);

// The same on a text of textLen bytes that need not be NUL-terminated (a field of a
// packet): nothing at or past text[textLen] is read.
int HashFromString(const char* text, size_t textLen, unsigned char* out20);

// Number of characters of a hash text and of its NUL-terminated buffer.
inline constexpr size_t kHashTextLen = 32;
inline constexpr size_t kHashTextBufLen = 33;
