// Lenient Base64 decoding of the enciphered configuration strings: characters outside the
// alphabet are skipped, '=' in a group's third or fourth place ends the input.
#pragma once

#include <cstddef>

// Decodes count characters of input into output, which has room for outputSize bytes, and
// stores the number of bytes produced in *outputLen. The output never exceeds 3/4 of count,
// so outputSize >= count always suffices. Returns 1; returns 0 only when output is too
// small (it then holds the first outputSize bytes) or a pointer is null.
int decode_base64(const char* input, size_t count, unsigned char* output, size_t outputSize, size_t* outputLen);
