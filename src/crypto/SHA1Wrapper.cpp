/*
 * Computes SHA-1 step by step on an OpenSSL digest context and converts 20-byte values to and from
 * Base32 text. The flag m_bOpen steers the running digest: a successful Reset raises it, Finish or
 * a failed library call lowers it, and Add and Finish do nothing while it is down. A library
 * failure therefore shows as an all-zero result, not as an error code.
 */
#include "crypto/SHA1Wrapper.h"

#include <openssl/evp.h>

#include <cstring>

#include "crypto/HashText.h"

namespace {

// The digest is looked up once: an implicit look-up per Reset costs more than hashing a piece.
const EVP_MD* Sha1() {
  // A failed fetch is remembered as well: the null stays, and each later Reset leaves the digest
  // closed.
  static EVP_MD* const s_md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return s_md;
}

}  // namespace

CSHA1Wrapper::CSHA1Wrapper() : m_pCtx(EVP_MD_CTX_new()) { Reset(); }

CSHA1Wrapper::~CSHA1Wrapper() { EVP_MD_CTX_free(m_pCtx); }

CSHA1Wrapper::CSHA1Wrapper(const CSHA1Wrapper& other) : m_pCtx(EVP_MD_CTX_new()) {
  std::memcpy(m_Result, other.m_Result, sizeof(m_Result));
  if (m_pCtx && other.m_pCtx && other.m_bOpen) m_bOpen = EVP_MD_CTX_copy_ex(m_pCtx, other.m_pCtx) == 1;
}

CSHA1Wrapper& CSHA1Wrapper::operator=(const CSHA1Wrapper& other) {
  if (this != &other) {
    std::memcpy(m_Result, other.m_Result, sizeof(m_Result));
    // Lowered first, so that a finished source or a failed copy does not leave this object running
    // on its old message.
    m_bOpen = false;
    if (m_pCtx && other.m_pCtx && other.m_bOpen) m_bOpen = EVP_MD_CTX_copy_ex(m_pCtx, other.m_pCtx) == 1;
  }
  return *this;
}

void CSHA1Wrapper::Reset() {
  std::memset(m_Result, 0, sizeof(m_Result));
  m_bOpen = m_pCtx && Sha1() && EVP_DigestInit_ex(m_pCtx, Sha1(), nullptr) == 1;
}

void CSHA1Wrapper::Add(const void* data, size_t len) {
  if (data == nullptr || len == 0 || !m_bOpen) return;
  m_bOpen = EVP_DigestUpdate(m_pCtx, data, len) == 1;
}

void CSHA1Wrapper::Finish() {
  if (!m_bOpen) return;
  m_bOpen = false;
  unsigned int n = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  if (EVP_DigestFinal_ex(m_pCtx, out, &n) == 1 && n == sizeof(m_Result)) std::memcpy(m_Result, out, sizeof(m_Result));
}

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
  // Decoded into tmp so that out stays untouched if the all-'A' check refuses the text.
  if (!::HashFromString(text, tmp)) return 0;
  // Accepted, so the text holds at least 32 characters: check them for all 'A'/'a'.
  bool allA = true;
  for (size_t i = 0; i < kHashTextLen && allA; ++i) allA = (text[i] == 'A' || text[i] == 'a');
  if (allA) return 0;
  std::memcpy(out, tmp, sizeof(tmp));
  return 1;
}
