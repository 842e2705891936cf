/*
 * Checks pointers and lengths, then has OpenSSL write the digest straight into the caller's
 * buffer.
 */
#include "live/rtmp/HMACsha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

bool HMACsha256(const void* pData, size_t nDataLen, const void* pKey, size_t nKeyLen, uint8_t* pOut) {
  if (!pOut || (!pData && nDataLen) || (!pKey && nKeyLen) || nKeyLen > 0x7FFFFFFF) return false;
  unsigned int outLen = 0;
  // A null key of length 0 is replaced by this byte's address, never read.
  static const uint8_t kNoKey = 0;
  const unsigned char* r = HMAC(EVP_sha256(), pKey ? pKey : &kNoKey, static_cast<int>(nKeyLen),
                                static_cast<const unsigned char*>(pData), nDataLen, pOut, &outLen);
  return r != nullptr && outLen == 32;
}
