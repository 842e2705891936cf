// Hostile enciphered configuration texts: the Base64 decoder and StringDecrypto must stay
// inside their buffers, and the plain text can never be longer than the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/Base64Decode.h"
#include "crypto/StringDecrypto.h"
#include "crypto/ZrCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* in = reinterpret_cast<const char*>(data);

  // Output of exactly the documented worst case (3/4 of the input), then a tight one.
  const size_t cap = size * 3 / 4;
  unsigned char* out = static_cast<unsigned char*>(std::malloc(cap + 1));
  size_t n = 0;
  if (decode_base64(in, size, out, cap, &n) != 1) __builtin_trap();
  if (n > cap) __builtin_trap();
  const size_t small = size % 7;
  if (small <= cap) {
    size_t m = 0;
    decode_base64(in, size, out, small, &m);
    if (m > small) __builtin_trap();
  }
  std::free(out);

  CZrCipher cipher;
  cipher.InitKey();
  cipher.SetDefaultKey();
  const std::string a = cipher.decrypto(in, size);
  if (a.size() > size) __builtin_trap();
  if (a.find('\0') != std::string::npos) __builtin_trap();

  const std::string text(in, size);
  if (StringDecrypto(text) != a) __builtin_trap();
  StringDecrypto(text.c_str());
  return 0;
}
