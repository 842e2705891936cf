/*
 * Deciphers a text with a fresh cipher per call, whose key InitKey must write before SetDefaultKey
 * XORs into it.
 */
#include "crypto/StringDecrypto.h"

#include <cstring>

#include "crypto/ZrCipher.h"

std::string StringDecrypto(const std::string& text) {
  CZrCipher cipher;
  cipher.InitKey();
  cipher.SetDefaultKey();
  return cipher.decrypto(text);
}

std::string StringDecrypto(const char* text) {
  if (text == nullptr) return std::string();
  return StringDecrypto(std::string(text, std::strlen(text)));
}
