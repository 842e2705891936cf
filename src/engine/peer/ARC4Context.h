// RC4 stream states of an enciphered peer link (one per direction), through OpenSSL's
// EVP cipher interface; the algorithm lives in the library's legacy provider.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

class LibsslARC4Context {
 public:
  // Keys the stream; IsValid() is false when the library refuses (no RC4 available).
  LibsslARC4Context(const uint8_t* key, size_t keyLen);
  virtual ~LibsslARC4Context();
  LibsslARC4Context(const LibsslARC4Context&) = delete;
  LibsslARC4Context& operator=(const LibsslARC4Context&) = delete;

  bool IsValid() const { return m_pCtx != nullptr; }
  // Runs len bytes through the stream in place (RC4 is its own inverse).
  void Process(uint8_t* data, size_t len);
  // Advances the stream by n bytes of keystream (discarded).
  void Discard(size_t n);

 private:
  EVP_CIPHER_CTX* m_pCtx;
};

// The two directions, kept as distinct types as the connection holds them.
class ARC4Encryptor : public LibsslARC4Context {
 public:
  using LibsslARC4Context::LibsslARC4Context;
  void Encrypt(uint8_t* data, size_t len) { Process(data, len); }
};
class ARC4Decryptor : public LibsslARC4Context {
 public:
  using LibsslARC4Context::LibsslARC4Context;
  void Decrypt(uint8_t* data, size_t len) { Process(data, len); }
};
