#include "crypto/SHA1Wrapper.h"

#include <mbedtls/sha1.h>

#include <cstring>

#include "crypto/HashText.h"

CSHA1Wrapper::CSHA1Wrapper() : m_pCtx(new mbedtls_sha1_context) {
  mbedtls_sha1_init(m_pCtx);
  Reset();
}

CSHA1Wrapper::~CSHA1Wrapper() {
  mbedtls_sha1_free(m_pCtx);
  delete m_pCtx;
}

CSHA1Wrapper::CSHA1Wrapper(const CSHA1Wrapper& other) : m_pCtx(new mbedtls_sha1_context) {
  mbedtls_sha1_init(m_pCtx);
  mbedtls_sha1_clone(m_pCtx, other.m_pCtx);
  std::memcpy(m_Result, other.m_Result, sizeof(m_Result));
}

CSHA1Wrapper& CSHA1Wrapper::operator=(const CSHA1Wrapper& other) {
  if (this != &other) {
    mbedtls_sha1_clone(m_pCtx, other.m_pCtx);
    std::memcpy(m_Result, other.m_Result, sizeof(m_Result));
  }
  return *this;
}

void CSHA1Wrapper::Reset() {
  // The software SHA-1 of the library cannot fail; its status codes are for
  // hardware back-ends, which this build does not use.
  (void)mbedtls_sha1_starts_ret(m_pCtx);
  std::memset(m_Result, 0, sizeof(m_Result));
}

void CSHA1Wrapper::Add(const void* data, size_t len) {
  if (data == nullptr || len == 0) return;
  (void)mbedtls_sha1_update_ret(m_pCtx, static_cast<const unsigned char*>(data), len);
}

void CSHA1Wrapper::Finish() { (void)mbedtls_sha1_finish_ret(m_pCtx, m_Result); }

void CSHA1Wrapper::GetHash(SHA1_V& out) const { std::memcpy(out, m_Result, sizeof(m_Result)); }

std::string CSHA1Wrapper::HashToString(const SHA1_V& hash, int flag) {
  char text[kHashTextBufLen];
  ::HashToString(hash, text);
  std::string s = flag ? "urn:sha1:" : "";
  s += text;
  return s;
}

int CSHA1Wrapper::HashFromString(const char* text, SHA1_V& out) {
  SHA1_V tmp;
  if (!::HashFromString(text, tmp)) return 0;
  // Accepted, so the text holds at least 32 characters: check them for all 'A'/'a'.
  bool allA = true;
  for (size_t i = 0; i < kHashTextLen && allA; ++i) allA = (text[i] == 'A' || text[i] == 'a');
  if (allA) return 0;
  std::memcpy(out, tmp, sizeof(tmp));
  return 1;
}
