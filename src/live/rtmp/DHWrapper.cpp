#include "live/rtmp/DHWrapper.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace {

// RFC 2409, 6.2: the Second Oakley Group, a 1024-bit safe prime; the generator is 2.
const char kOakleyGroup2Prime[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";

struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A DH key object of the group from p and g only (the subgroup order stays unknown, so
// no subgroup check refuses a peer value), plus the public value when given. Private
// exponent length privBits when above 0.
KeyPtr MakeGroupKey(int selection, const BIGNUM* pub, int privBits) {
  BIGNUM* rawP = nullptr;
  if (!BN_hex2bn(&rawP, kOakleyGroup2Prime)) return nullptr;
  BnPtr p(rawP);
  BnPtr g(BN_new());
  if (!g || !BN_set_word(g.get(), 2)) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get())) {
    return nullptr;
  }
  if (privBits > 0 && !OSSL_PARAM_BLD_push_int(bld.get(), OSSL_PKEY_PARAM_DH_PRIV_LEN, privBits)) return nullptr;
  if (pub && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub)) return nullptr;
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0) {
    return nullptr;
  }
  return KeyPtr(key);
}

}  // namespace

DHWrapper::DHWrapper(int32_t bitsCount) : m_bitsCount(bitsCount), m_pKey(nullptr) {}

DHWrapper::~DHWrapper() { Cleanup(); }

void DHWrapper::Cleanup() {
  EVP_PKEY_free(m_pKey);
  m_pKey = nullptr;
  m_sharedSecret.clear();
  m_peerPublicKey.clear();
}

int DHWrapper::Initialize() {
  Cleanup();
  // The private exponent is as long as the key, less one bit: it must stay below p.
  const int privBits = m_bitsCount >= 1024 ? 1023 : m_bitsCount;
  KeyPtr domain = MakeGroupKey(EVP_PKEY_KEY_PARAMETERS, nullptr, privBits > 0 ? privBits : 0);
  if (!domain) return 0;
  CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, domain.get(), nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_generate(ctx.get(), &key) <= 0) {
    Cleanup();
    return 0;
  }
  m_pKey = key;
  return 1;
}

int DHWrapper::CopyPublicKey(uint8_t* dst, uint32_t dstLength) const {
  if (!m_pKey || !dst || dstLength > 0x7FFFFFFF) return 0;
  BIGNUM* rawPub = nullptr;
  if (!EVP_PKEY_get_bn_param(m_pKey, OSSL_PKEY_PARAM_PUB_KEY, &rawPub)) return 0;
  BnPtr pub(rawPub);
  return BN_bn2binpad(pub.get(), dst, static_cast<int>(dstLength)) == static_cast<int>(dstLength) ? 1 : 0;
}

int DHWrapper::CreateSharedKey(const uint8_t* peerPublicKey, uint32_t length) {
  if (!m_pKey || !peerPublicKey || !m_sharedSecret.empty()) return 0;
  const int keySize = EVP_PKEY_get_size(m_pKey);
  if (keySize <= 0 || keySize > 1024 || length == 0 || length > 0x7FFFFFFF) return 0;
  BnPtr pub(BN_bin2bn(peerPublicKey, static_cast<int>(length), nullptr));
  if (!pub) return 0;
  // The range check of the group (2 .. p - 2); 0, 1 and p - 1 would fix the secret.
  BIGNUM* rawP = nullptr;
  if (!BN_hex2bn(&rawP, kOakleyGroup2Prime)) return 0;
  BnPtr pMinus1(rawP);
  if (!BN_sub_word(pMinus1.get(), 1) || BN_cmp(pub.get(), pMinus1.get()) >= 0 || BN_is_zero(pub.get()) ||
      BN_is_one(pub.get())) {
    return 0;
  }
  KeyPtr peer = MakeGroupKey(EVP_PKEY_PUBLIC_KEY, pub.get(), 0);
  if (!peer) return 0;
  CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_pKey, nullptr));
  size_t n = 0;
  // The peer is not validated beyond the range check of the derivation itself.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &n) <= 0 || n == 0 || n > static_cast<size_t>(keySize)) {
    return 0;
  }
  std::vector<uint8_t> secret(static_cast<size_t>(keySize), 0);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &n) <= 0) return 0;
  m_peerPublicKey.assign(peerPublicKey, peerPublicKey + length);
  m_sharedSecret = std::move(secret);
  return 1;
}
