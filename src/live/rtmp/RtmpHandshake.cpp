/*
 * Builds and checks the digest form of the RTMP handshake. A 1536-byte block carries a
 * Diffie-Hellman public value and an HMAC-SHA256 digest at offsets computed from four bytes of the
 * block itself, and the scheme selects which four bytes and which half. PerformHandshake fills S1
 * and S2 with random bytes, then writes the public value and last the digest, in the scheme found
 * for the client. No state is kept between calls.
 */
#include "live/rtmp/RtmpHandshake.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "live/rtmp/DHWrapper.h"
#include "live/rtmp/HMACsha256.h"
#include "port/WireCursor.h"

const uint8_t genuineFPKey[62] = {'G',  'e',  'n',  'u',  'i',  'n',  'e',  ' ',  'A',  'd',  'o',  'b',  'e',
                                  ' ',  'F',  'l',  'a',  's',  'h',  ' ',  'P',  'l',  'a',  'y',  'e',  'r',
                                  ' ',  '0',  '0',  '1',  0xF0, 0xEE, 0xC2, 0x4A, 0x80, 0x68, 0xBE, 0xE8, 0x2E,
                                  0x00, 0xD0, 0xD1, 0x02, 0x9E, 0x7E, 0x57, 0x6E, 0xEC, 0x5D, 0x2D, 0x29, 0x80,
                                  0x6F, 0xAB, 0x93, 0xB8, 0xE6, 0x36, 0xCF, 0xEB, 0x31, 0xAE};

const uint8_t genuineFMSKey[68] = {'G',  'e',  'n',  'u',  'i',  'n',  'e',  ' ',  'A',  'd',  'o',  'b',  'e',  ' ',
                                   'F',  'l',  'a',  's',  'h',  ' ',  'M',  'e',  'd',  'i',  'a',  ' ',  'S',  'e',
                                   'r',  'v',  'e',  'r',  ' ',  '0',  '0',  '1',  0xF0, 0xEE, 0xC2, 0x4A, 0x80, 0x68,
                                   0xBE, 0xE8, 0x2E, 0x00, 0xD0, 0xD1, 0x02, 0x9E, 0x7E, 0x57, 0x6E, 0xEC, 0x5D, 0x2D,
                                   0x29, 0x80, 0x6F, 0xAB, 0x93, 0xB8, 0xE6, 0x36, 0xCF, 0xEB, 0x31, 0xAE};

namespace {

// The sum is made in 32 bits and reaches at most 1020. Four bytes of 255 give 1020 % 632 + 8 = 396
// as the scheme 1 public value offset.
uint32_t SumOf4(const uint8_t* p) { return static_cast<uint32_t>(p[0]) + p[1] + p[2] + p[3]; }

void FillRandom(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(std::rand());
}

}  // namespace

uint32_t CRtmpHandshake::GetDHOffset(const uint8_t* block, int scheme) {
  // Scheme 0: 772 .. 1403, the value ends by 1531; scheme 1: 8 .. 639, ends by 767.
  return scheme == 1 ? SumOf4(block + 768) % 632 + 8 : SumOf4(block + 1532) % 632 + 772;
}

uint32_t CRtmpHandshake::GetDigestOffset(const uint8_t* block, int scheme) {
  // Scheme 0: 12 .. 739, the digest ends by 771; scheme 1: 776 .. 1503, ends by 1535.
  return scheme == 1 ? SumOf4(block + 772) % 728 + 776 : SumOf4(block + 8) % 728 + 12;
}

bool CRtmpHandshake::CalcDigest(const uint8_t* block, uint32_t digestOffset, const uint8_t* key, size_t keyLen,
                                uint8_t* out) {
  // The bound keeps the length of the second copy from going below zero; at the largest offset
  // allowed, 1504, that copy is empty.
  if (digestOffset > kBlockSize - kDigestLen) return false;
  uint8_t joined[kBlockSize - kDigestLen];
  std::memcpy(joined, block, digestOffset);
  std::memcpy(joined + digestOffset, block + digestOffset + kDigestLen, kBlockSize - kDigestLen - digestOffset);
  return HMACsha256(joined, sizeof joined, key, keyLen, out);
}

bool CRtmpHandshake::SignBlock(uint8_t* block, int scheme, const uint8_t* key, size_t keyLen) {
  // The four bytes that give the offset lie just before the digest's range (8-11 in scheme 0,
  // 772-775 in scheme 1), so writing the digest does not move the place where a reader looks for
  // it.
  const uint32_t at = GetDigestOffset(block, scheme);
  uint8_t digest[kDigestLen];
  if (!CalcDigest(block, at, key, keyLen, digest)) return false;
  std::memcpy(block + at, digest, kDigestLen);
  return true;
}

int CRtmpHandshake::ValidateClientScheme(const uint8_t* c1, int scheme) {
  const uint32_t at = GetDigestOffset(c1, scheme);
  uint8_t digest[kDigestLen];
  // A digest that cannot be computed counts as one that does not match.
  if (!CalcDigest(c1, at, genuineFPKey, kFPKeyTextLen, digest)) return 0;
  return std::memcmp(digest, c1 + at, kDigestLen) == 0 ? 1 : 0;
}

int CRtmpHandshake::ValidateClient(const uint8_t* c1) {
  if (ValidateClientScheme(c1, 0)) return 0;
  return ValidateClientScheme(c1, 1) ? 1 : 0;
}

int CRtmpHandshake::PerformHandshake(const uint8_t* c0c1, uint8_t* s0s1s2) {
  const uint8_t* c1 = c0c1 + 1;
  uint8_t* s1 = s0s1s2 + 1;
  uint8_t* s2 = s1 + kBlockSize;
  s0s1s2[0] = kVersion;
  PutBE32(s1, static_cast<uint32_t>(std::time(nullptr)));
  std::memset(s1 + 4, 0, 4);
  // These bytes also decide both offsets in S1, so they must be in place before GetDHOffset and
  // GetDigestOffset read them.
  FillRandom(s1 + 8, kBlockSize - 8);
  FillRandom(s2, kBlockSize);

  // A client that leaves bytes 4-7 zero speaks the plain handshake: scheme 0 unchecked.
  // A digest that validates in neither scheme is answered in scheme 0 too.
  const bool plain = c1[4] == 0 && c1[5] == 0 && c1[6] == 0 && c1[7] == 0;
  const int scheme = plain ? 0 : ValidateClient(c1);

  DHWrapper dh(1024);
  if (!dh.Initialize()) return 0;
  // The shared secret serves no later step, so a client value outside the group (zeros,
  // for a client that does not take part in the exchange) does not stop the answer.
  dh.CreateSharedKey(c1 + GetDHOffset(c1, scheme), kPublicKeyLen);
  // The public value goes in before signing because the digest covers it. The ranges of the two do
  // not overlap in either scheme, so signing leaves the value intact.
  if (!dh.CopyPublicKey(s1 + GetDHOffset(s1, scheme), kPublicKeyLen)) return 0;
  if (!SignBlock(s1, scheme, genuineFMSKey, kFMSKeyTextLen)) return 0;

  uint8_t s2Key[kDigestLen];
  uint8_t s2Digest[kDigestLen];
  // The 32 bytes at the client's digest offset are turned into a key, and that key signs the first
  // 1504 bytes of S2. For a plain client these are whatever bytes C1 holds at the scheme 0 offset.
  if (!HMACsha256(c1 + GetDigestOffset(c1, scheme), kDigestLen, genuineFMSKey, sizeof genuineFMSKey, s2Key) ||
      !HMACsha256(s2, kBlockSize - kDigestLen, s2Key, kDigestLen, s2Digest)) {
    return 0;
  }
  std::memcpy(s2 + kBlockSize - kDigestLen, s2Digest, kDigestLen);
  return 1;
}
