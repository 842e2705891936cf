// Incremental SHA-1 (films are named by the SHA-1 of their block-hash table; blocks are checked
// against it) over OpenSSL's digest, which uses the CPU's SHA instructions where it has them, and
// the Base32 hash text of a 20-byte SHA-1 value.
#pragma once

#include <cstddef>
#include <string>

#include "crypto/HashTypes.h"

struct evp_md_ctx_st;

class CSHA1Wrapper {
 public:
  CSHA1Wrapper();  // context started, result zeroed
  ~CSHA1Wrapper();
  CSHA1Wrapper(const CSHA1Wrapper& other);  // copies the running state and the result
  CSHA1Wrapper& operator=(const CSHA1Wrapper& other);

  // Restarts the digest and zeroes the result.
  void Reset();
  // Feeds len bytes. After Finish, call Reset before feeding a new message (bytes fed to a
  // finished digest are ignored).
  void Add(const void* data, size_t len);
  // Completes the digest into the result (a second Finish keeps it).
  void Finish();
  // Copies the result of the last Finish (zero before the first).
  void GetHash(SHA1_V& out) const;

  // The 32-character Base32 text of hash, preceded by "urn:sha1:" when flag is non-zero.
  static std::string HashToString(const SHA1_V& hash, int flag);
  // Decodes a hash text (see HashText.h); additionally refuses the all-'A' text, which
  // stands for the all-zero hash that never names a film. 1 on success; on 0 out is
  // not written.
  static int HashFromString(const char* text, SHA1_V& out);

 private:
  evp_md_ctx_st* m_pCtx;  // null only when the library could not allocate it: the result stays zero
  bool m_bOpen = false;   // started and not yet finished
  SHA1_V m_Result;
};
