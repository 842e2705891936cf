#include "engine/peer/MseKeyExchange.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

namespace {
// The 768-bit prime of the published exchange (generator 2).
const char kPrimeHex[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD3A4"
    "31B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A36210000000000090563";
}  // namespace

DHKeyExchange::DHKeyExchange()
    : m_pCtx(BN_CTX_new()), m_pPrime(nullptr), m_pGenerator(BN_new()), m_pPrivate(BN_new()), m_pPublic(BN_new()) {
  if (BN_hex2bn(&m_pPrime, kPrimeHex) == 0) m_pPrime = nullptr;
  if (m_pGenerator) BN_set_word(m_pGenerator, 2);
}

DHKeyExchange::~DHKeyExchange() {
  BN_clear_free(m_pPrivate);
  BN_free(m_pPublic);
  BN_free(m_pGenerator);
  BN_free(m_pPrime);
  BN_CTX_free(m_pCtx);
}

bool DHKeyExchange::initialize() {
  if (!m_pCtx || !m_pPrime || !m_pGenerator || !m_pPrivate || !m_pPublic) return false;
  do {
    if (BN_priv_rand(m_pPrivate, 160, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
  } while (BN_is_zero(m_pPrivate));
  BN_set_flags(m_pPrivate, BN_FLG_CONSTTIME);
  return BN_mod_exp(m_pPublic, m_pGenerator, m_pPrivate, m_pPrime, m_pCtx) == 1;
}

bool DHKeyExchange::getPublicKey(uint8_t out96[kKeyLen]) const {
  if (!m_pPublic || BN_is_zero(m_pPublic)) return false;
  return BN_bn2binpad(m_pPublic, out96, static_cast<int>(kKeyLen)) == static_cast<int>(kKeyLen);
}

bool DHKeyExchange::computeSecret(const uint8_t remote96[kKeyLen], uint8_t out96[kKeyLen]) {
  if (!m_pCtx || !m_pPrime || BN_is_zero(m_pPrivate)) return false;
  BIGNUM* y = BN_bin2bn(remote96, static_cast<int>(kKeyLen), nullptr);
  BIGNUM* s = BN_new();
  BIGNUM* top = BN_dup(m_pPrime);
  bool ok = y && s && top && BN_sub_word(top, 1) == 1;
  // 1 and p - 1 (and anything outside the group) give a secret an observer can guess.
  ok = ok && BN_cmp(y, BN_value_one()) > 0 && BN_cmp(y, top) < 0;
  ok = ok && BN_mod_exp(s, y, m_pPrivate, m_pPrime, m_pCtx) == 1;
  ok = ok && BN_bn2binpad(s, out96, static_cast<int>(kKeyLen)) == static_cast<int>(kKeyLen);
  BN_free(top);
  BN_clear_free(s);
  BN_free(y);
  return ok;
}

bool DHKeyExchange::generateNonce(uint8_t* out, size_t n) {
  if (n == 0) return true;
  return n <= 0x7FFFFFFF && RAND_bytes(out, static_cast<int>(n)) == 1;
}
