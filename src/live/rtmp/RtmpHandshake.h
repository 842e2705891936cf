// CRtmpHandshake: the digest form of the RTMP handshake: where the public value and the
// digest sit in a 1536-byte block (schemes 0 and 1), signing, checking, and the server answer.
#pragma once

#include <cstddef>
#include <cstdint>

// The keys published with the RTMP digest handshake. Protocol constants every peer
// speaks: the first 30 bytes of the Flash Player key check a client's digest, the first
// 36 bytes of the Flash Media Server key sign S1, all 68 derive the key that signs S2.
extern const uint8_t genuineFPKey[62];
extern const uint8_t genuineFMSKey[68];

class CRtmpHandshake {
 public:
  static constexpr uint32_t kBlockSize = 1536;
  static constexpr uint32_t kDigestLen = 32;
  static constexpr uint32_t kPublicKeyLen = 128;
  static constexpr size_t kFPKeyTextLen = 30;
  static constexpr size_t kFMSKeyTextLen = 36;
  static constexpr uint8_t kVersion = 3;

  // Offsets in a 1536-byte block of the 128-byte public value and the 32-byte digest.
  static uint32_t GetDHOffset(const uint8_t* block, int scheme);
  static uint32_t GetDigestOffset(const uint8_t* block, int scheme);
  // HMAC-SHA256 of the block without the 32 bytes at digestOffset.
  static bool CalcDigest(const uint8_t* block, uint32_t digestOffset, const uint8_t* key, size_t keyLen, uint8_t* out);
  // Writes the block's digest at its offset in the scheme.
  static bool SignBlock(uint8_t* block, int scheme, const uint8_t* key, size_t keyLen);
  // 1 when C1 carries a valid client digest in the scheme.
  static int ValidateClientScheme(const uint8_t* c1, int scheme);
  // The scheme of C1's digest: 0 when scheme 0 validates, else 1 when scheme 1 does, else 0.
  static int ValidateClient(const uint8_t* c1);
  // The server's answer to C0 and C1 (1537 bytes): S0, S1 and S2 (3073 bytes) in the
  // client's scheme, S1 carrying the server's public value and digest, S2 signed with
  // the key derived from the client's digest. 1, or 0 when no key pair could be made.
  static int PerformHandshake(const uint8_t* c0c1, uint8_t* s0s1s2);
};
