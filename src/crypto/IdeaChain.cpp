/*
 * Chains the IDEA block cipher over a buffer in place. Each full 8-byte block is XORed with the
 * ciphertext block before it (the IV for the first one) on its way into the cipher, and decoding
 * applies the same XOR after the inverse cipher. A tail of 1 to 7 bytes is masked with the
 * enciphered last chain value, so the length stays the same. Both directions check their arguments
 * before any byte of data changes.
 */
#include "crypto/IdeaChain.h"

#include <cstdint>
#include <cstdio>

#include "crypto/IdeaBlock.h"

namespace {

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: bytes
// 34 12 (hex) give 0x1234.
void LoadWords(const unsigned char* p, uint16_t* w, int n) {
  for (int i = 0; i < n; ++i) w[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

void StoreWords(const uint16_t* w, unsigned char* p, int n) {
  for (int i = 0; i < n; ++i) {
    p[2 * i] = static_cast<unsigned char>(w[i]);
    p[2 * i + 1] = static_cast<unsigned char>(w[i] >> 8);
  }
}

// Refuses the call (one diagnostic line) when the arguments cannot be worked on.
bool CheckArgs(const char* what, const unsigned char* data, int len, const unsigned char* key16,
               const unsigned char* iv8) {
  if (len <= 0) {
    std::fprintf(stderr, "IDEA %s error!\t block size is negative!\n", what);
    return false;
  }
  if (key16 == nullptr) {
    std::fprintf(stderr, "IDEA %s error!\t user key is NULL!\n", what);
    return false;
  }
  if (data == nullptr || iv8 == nullptr) {
    std::fprintf(stderr, "IDEA %s error!\t %s is NULL!\n", what, data == nullptr ? "data" : "IV");
    return false;
  }
  return true;
}

// The residual r < 8 bytes are XORed with the first r bytes of E(chain), in both directions.
void XorResidual(unsigned char* tail, int r, uint16_t chain[4], const IdeaSubkeys& ek) {
  // Decoding must pass the encryption sub-keys here too, because both sides need the same pad.
  // chain is overwritten, so the tail has to come last.
  IdeaCipherBlock(chain, chain, ek);
  unsigned char pad[8];
  StoreWords(chain, pad, 4);
  for (int i = 0; i < r; ++i) tail[i] ^= pad[i];
}

}  // namespace

int IdeaEncode(unsigned char* data, int len, const unsigned char* key16, const unsigned char* iv8) {
  if (!CheckArgs("encryption", data, len, key16, iv8)) return -1;
  uint16_t key[8], chain[4], block[4];
  LoadWords(key16, key, 8);
  LoadWords(iv8, chain, 4);
  IdeaSubkeys ek;
  IdeaExpandKey(key, ek);

  const int full = len / 8;
  for (int b = 0; b < full; ++b) {
    unsigned char* p = data + 8 * b;
    LoadWords(p, block, 4);
    for (int i = 0; i < 4; ++i) block[i] ^= chain[i];
    // The ciphertext lands directly in chain, ready for the next block.
    IdeaCipherBlock(block, chain, ek);
    StoreWords(chain, p, 4);
  }
  if (const int r = len % 8; r > 0) XorResidual(data + 8 * full, r, chain, ek);
  return 0;
}

int IdeaDecode(unsigned char* data, int len, const unsigned char* key16, const unsigned char* iv8) {
  if (!CheckArgs("decryption", data, len, key16, iv8)) return -1;
  uint16_t key[8], chain[4], saved[4], block[4];
  LoadWords(key16, key, 8);
  LoadWords(iv8, chain, 4);
  IdeaSubkeys ek, dk;
  IdeaExpandKey(key, ek);

  const int full = len / 8;
  // Inputs under 8 bytes need no inverted keys; dk is then left unset and unread.
  if (full > 0) IdeaInvertKey(ek, dk);
  for (int b = 0; b < full; ++b) {
    unsigned char* p = data + 8 * b;
    LoadWords(p, saved, 4);
    IdeaCipherBlock(saved, block, dk);
    for (int i = 0; i < 4; ++i) {
      block[i] ^= chain[i];
      // Kept from before the overwrite: the next block needs this ciphertext.
      chain[i] = saved[i];
    }
    StoreWords(block, p, 4);
  }
  if (const int r = len % 8; r > 0) XorResidual(data + 8 * full, r, chain, ek);
  return 0;
}
