// DHWrapper: the Diffie-Hellman key exchange of the RTMP digest handshake, on the 1024-bit
// group of RFC 2409 (the Second Oakley Group) with generator 2, over OpenSSL.
#pragma once

#include <cstdint>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

class DHWrapper {
 public:
  explicit DHWrapper(int32_t bitsCount = 1024);
  virtual ~DHWrapper();
  DHWrapper(const DHWrapper&) = delete;
  DHWrapper& operator=(const DHWrapper&) = delete;

  // Discards any previous state and generates a key pair on the group, given as p and g
  // only (no subgroup order), so any peer value between 2 and p - 2 is taken. 1 or 0.
  int Initialize();
  // The public value as a big-endian number filling dst (leading zero bytes). 1, or 0
  // without a key or when it does not fit.
  int CopyPublicKey(uint8_t* dst, uint32_t dstLength) const;
  // Once per object: the shared secret with the peer's big-endian public value. 1, or 0
  // without a key, after a first secret, or when the value is not in 2 .. p - 2.
  int CreateSharedKey(const uint8_t* peerPublicKey, uint32_t length);
  // The secret (key-size bytes, zero-filled behind a shorter result) once made.
  const std::vector<uint8_t>& GetSharedSecret() const { return m_sharedSecret; }
  void Cleanup();

 private:
  int32_t m_bitsCount;
  EVP_PKEY* m_pKey;
  std::vector<uint8_t> m_sharedSecret;
  std::vector<uint8_t> m_peerPublicKey;
};
