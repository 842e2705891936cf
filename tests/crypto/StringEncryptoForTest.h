// Producer side of the enciphered configuration texts, for tests and test servers only:
// the client itself never enciphers them.
#pragma once

#include <cstdio>
#include <string>

#include "crypto/CRC32.h"
#include "crypto/ZrCipher.h"

// Enciphers raw (the whole deciphered form, check field included): XOR with the built-in
// key, Base64 with padding, '.' in place of '+'.
inline std::string EncipherRawForTest(const std::string& raw) {
  CZrCipher cipher;
  cipher.InitKey();
  cipher.SetDefaultKey();
  std::string x = raw;
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<char>(x[i] ^ cipher.GetKey()[i % 64]);

  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.";
  auto sym = [](unsigned v) { return v == 62 ? '.' : v == 63 ? '/' : abc[v]; };
  std::string out;
  for (size_t i = 0; i < x.size(); i += 3) {
    const unsigned b0 = static_cast<unsigned char>(x[i]);
    const unsigned b1 = i + 1 < x.size() ? static_cast<unsigned char>(x[i + 1]) : 0;
    const unsigned b2 = i + 2 < x.size() ? static_cast<unsigned char>(x[i + 2]) : 0;
    out += sym(b0 >> 2);
    out += sym(((b0 & 3) << 4) | (b1 >> 4));
    out += i + 1 < x.size() ? sym(((b1 & 15) << 2) | (b2 >> 6)) : '=';
    out += i + 2 < x.size() ? sym(b2 & 63) : '=';
  }
  return out;
}

// The usual producer form: the plain text, ',' and a check value (here its CRC-32 in hex).
inline std::string EncipherConfigTextForTest(const std::string& plain) {
  char check[16];
  std::snprintf(check, sizeof(check), "%08X", CCRC32().Get_CRC(plain.data(), plain.size()));
  return EncipherRawForTest(plain + "," + check);
}
