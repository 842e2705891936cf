#include "engine/peer/ARC4Context.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <cstdio>
#include <mutex>

namespace {

// RC4 is fetched from a library context of its own with the legacy provider loaded, so
// the process-wide default context (and what other code fetches from it) is untouched.
EVP_CIPHER* FetchRc4() {
  static std::once_flag once;
  static EVP_CIPHER* s_cipher = nullptr;
  std::call_once(once, [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (!ctx) return;
    if (!OSSL_PROVIDER_load(ctx, "legacy") || !OSSL_PROVIDER_load(ctx, "default")) {
      std::fprintf(stderr, "peer: RC4 unavailable (OpenSSL legacy provider not loaded)\n");
      return;
    }
    s_cipher = EVP_CIPHER_fetch(ctx, "RC4", nullptr);
    if (!s_cipher) std::fprintf(stderr, "peer: RC4 unavailable in the OpenSSL library\n");
    // The context and providers live for the process, as the cipher refers to them.
  });
  return s_cipher;
}

}  // namespace

LibsslARC4Context::LibsslARC4Context(const uint8_t* key, size_t keyLen) : m_pCtx(nullptr) {
  EVP_CIPHER* cipher = FetchRc4();
  if (!cipher || !key || keyLen == 0 || keyLen > 256) return;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return;
  const unsigned int klen = static_cast<unsigned int>(keyLen);
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("keylen", const_cast<unsigned int*>(&klen)),
                               OSSL_PARAM_construct_end()};
  if (EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, 1, params) != 1 ||
      EVP_CipherInit_ex2(ctx, nullptr, key, nullptr, 1, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  m_pCtx = ctx;
}

LibsslARC4Context::~LibsslARC4Context() {
  if (m_pCtx) EVP_CIPHER_CTX_free(m_pCtx);
}

void LibsslARC4Context::Process(uint8_t* data, size_t len) {
  if (!m_pCtx) return;
  while (len > 0) {
    const int n = len > static_cast<size_t>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(len);
    int out = 0;
    EVP_CipherUpdate(m_pCtx, data, &out, data, n);
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void LibsslARC4Context::Discard(size_t n) {
  uint8_t scratch[1024] = {};
  while (n > 0) {
    const size_t k = n < sizeof scratch ? n : sizeof scratch;
    Process(scratch, k);
    n -= k;
  }
}
