// The IDEA block cipher as published (eight rounds and the output transformation) on
// 16-bit words: key schedule, inverted schedule for decryption, and one 64-bit block.
#pragma once

#include <cstdint>

// 52 sub-keys of one direction.
struct IdeaSubkeys {
  uint16_t k[52];
};

// Encryption sub-keys from the 128-bit key given as eight words, word 0 most significant.
void IdeaExpandKey(const uint16_t key[8], IdeaSubkeys& ek);
// Decryption sub-keys from encryption sub-keys (multiplicative and additive inverses).
void IdeaInvertKey(const IdeaSubkeys& ek, IdeaSubkeys& dk);
// Runs one block of four words through the cipher with ek (encrypts) or dk (decrypts).
// in and out may be the same array.
void IdeaCipherBlock(const uint16_t in[4], uint16_t out[4], const IdeaSubkeys& keys);
