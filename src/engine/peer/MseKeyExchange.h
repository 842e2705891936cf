// DHKeyExchange: one side's 768-bit Diffie-Hellman key pair of the message-stream-encryption
// exchange (the published prime and generator 2, a 160-bit private exponent), on OpenSSL BN.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct bignum_st BIGNUM;
typedef struct bignum_ctx BN_CTX;

class DHKeyExchange {
 public:
  static constexpr size_t kKeyLen = 96;  // the byte length of the prime

  DHKeyExchange();
  ~DHKeyExchange();
  DHKeyExchange(const DHKeyExchange&) = delete;
  DHKeyExchange& operator=(const DHKeyExchange&) = delete;

  // A new private exponent and its public value. False when the library fails.
  bool initialize();
  // The public value, big-endian and left-padded with zeros to 96 bytes.
  bool getPublicKey(uint8_t out96[kKeyLen]) const;
  // S = remote ^ x mod p into out96 (big-endian, left-padded). False when the remote value
  // is not in 2 .. p - 2 (a degenerate key) or the library fails.
  bool computeSecret(const uint8_t remote96[kKeyLen], uint8_t out96[kKeyLen]);
  // n bytes from the library's random source; false when it fails.
  static bool generateNonce(uint8_t* out, size_t n);

 private:
  BN_CTX* m_pCtx;
  BIGNUM* m_pPrime;
  BIGNUM* m_pGenerator;
  BIGNUM* m_pPrivate;
  BIGNUM* m_pPublic;
};
