// Deciphering of enciphered configuration texts (enciphered INI files, the enciphered field
// of film links): Base64 with '.' for '+', XORed with a 64-byte key built from two tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CZrCipher {
 public:
  CZrCipher();  // all-zero key until InitKey

  // Writes the sixteen words of middle (vexo_keys::kCipherMiddleKey by default) into the
  // key, each word most significant byte first.
  void InitKey();
  void InitKey(const uint32_t middle[16]);
  // XORs the sixteen words of def (vexo_keys::kCipherDefaultKey by default) into the key
  // in the same byte order.
  void SetDefaultKey();
  void SetDefaultKey(const uint32_t def[16]);

  // Deciphers len bytes of text: '.' read as '+', Base64-decoded (characters outside the
  // alphabet skipped), XORed with the key, cut at the first zero byte; the result is what
  // stands before the last ','. Empty when there is no ',' or it is the first character.
  std::string decrypto(const char* text, size_t len) const;
  std::string decrypto(const std::string& text) const { return decrypto(text.data(), text.size()); }

  const unsigned char* GetKey() const { return m_Key; }  // 64 bytes

 private:
  unsigned char m_Key[64];
};
