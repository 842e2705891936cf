// The 10-byte self-checking packet header in front of the engine's control packets: built
// from rand() with fixed relations between its bytes, so that a receiver can recognise it.
#pragma once

// Fills out10 with a fresh header.
void gBuildZrDynRandomHeader(unsigned char* out10);
// True when the first 10 bytes at p (len bytes available) are a header of this kind.
bool IsZrDynRandomHeader(const unsigned char* p, int len);
