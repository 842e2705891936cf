#include "crypto/ZrCipher.h"

#include <cstring>
#include <vector>

#include "crypto/Base64Decode.h"
#include "crypto/BuiltinKeys.h"

CZrCipher::CZrCipher() { std::memset(m_Key, 0, sizeof(m_Key)); }

void CZrCipher::InitKey() { InitKey(vexo_keys::kCipherMiddleKey); }

void CZrCipher::InitKey(const uint32_t middle[16]) {
  for (int w = 0; w < 16; ++w)
    for (int b = 0; b < 4; ++b) m_Key[4 * w + b] = static_cast<unsigned char>(middle[w] >> (24 - 8 * b));
}

void CZrCipher::SetDefaultKey() { SetDefaultKey(vexo_keys::kCipherDefaultKey); }

void CZrCipher::SetDefaultKey(const uint32_t def[16]) {
  for (int w = 0; w < 16; ++w)
    for (int b = 0; b < 4; ++b) m_Key[4 * w + b] ^= static_cast<unsigned char>(def[w] >> (24 - 8 * b));
}

std::string CZrCipher::decrypto(const char* text, size_t len) const {
  if (text == nullptr || len == 0) return std::string();
  std::string copy(text, len);
  for (char& c : copy)
    if (c == '.') c = '+';

  // len + 1 zero-filled bytes: the decoded bytes (at most 3/4 of len) always end in a zero.
  std::vector<unsigned char> buf(len + 1, 0);
  size_t n = 0;
  if (!decode_base64(copy.data(), copy.size(), buf.data(), buf.size(), &n)) return std::string();
  for (size_t i = 0; i < n; ++i) buf[i] ^= m_Key[i % sizeof(m_Key)];

  const size_t textLen = strnlen(reinterpret_cast<const char*>(buf.data()), n);
  const std::string plain(reinterpret_cast<const char*>(buf.data()), textLen);
  // What follows the last ',' is the producer's check value; it does not change the result.
  const size_t comma = plain.rfind(',');
  if (comma == std::string::npos || comma == 0) return std::string();
  return plain.substr(0, comma);
}
