// IDEA in cipher-block chaining with residual-block termination, in place, on 16-bit words
// read least significant byte first (key, IV and data alike). Length is preserved.
#pragma once

// Enciphers len bytes of data in place with the 16-byte key and the 8-byte IV. Returns 0,
// or -1 with one line on standard error when len <= 0 or key (or data, or iv) is null.
int IdeaEncode(unsigned char* data, int len, const unsigned char* key16, const unsigned char* iv8);

// Deciphers in place; returns 0, or -1 as IdeaEncode.
int IdeaDecode(unsigned char* data, int len, const unsigned char* key16, const unsigned char* iv8);
