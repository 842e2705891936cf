// Deciphering of enciphered configuration texts: the lenient Base64 decoder, the key built
// from the two tables, and the cases of StringDecrypto.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/Base64Decode.h"
#include "crypto/BuiltinKeys.h"
#include "crypto/StringDecrypto.h"
#include "crypto/StringEncryptoForTest.h"
#include "crypto/ZrCipher.h"

namespace {

std::string Decode(const std::string& in, size_t cap, int* rc = nullptr) {
  std::vector<unsigned char> out(cap + 1, 0xEE);  // one guard byte past the capacity
  size_t n = 999;
  const int r = decode_base64(in.data(), in.size(), out.data(), cap, &n);
  if (rc) *rc = r;
  EXPECT_EQ(out[cap], 0xEE) << "wrote past the capacity";
  EXPECT_LE(n, cap);
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

TEST(Base64Decode, Cases) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TWFuTWFu", "ManMan"},
      {"TW Fu\r\nTW\tFu", "ManMan"},  // white space skipped
      {"\x80TW\xff"
       "Fu",
       "Man"},      // bytes above 127 are outside the alphabet
      {"T", ""},    // ends before the second symbol
      {"TW", "M"},  // one byte after two symbols
      {"TWF", "Ma"},
      {"TWE=TWFu", "Ma"},  // '=' ends the input
      {"=TWFu", "Man"},    // '=' before the second symbol is skipped
      {"TW=uTWFu", "M"},   // '=' in the third place ends
      {"", ""},
      {"====", ""},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    int rc = 0;
    EXPECT_EQ(Decode(c.in, std::strlen(c.in), &rc), c.out) << c.in;
    EXPECT_EQ(rc, 1) << c.in;
  }
}

TEST(Base64Decode, RefusesWhenOutputTooSmall) {
  int rc = 1;
  EXPECT_EQ(Decode("TWFuTWFu", 4, &rc), "ManM");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Decode("TWFu", 3, &rc), "Man");  // exactly enough
  EXPECT_EQ(rc, 1);
  size_t n = 7;
  EXPECT_EQ(decode_base64("TWFu", 4, nullptr, 0, &n), 0);
  EXPECT_EQ(n, 0u);
}

TEST(ZrCipher, KeyFromTables) {
  CZrCipher c;
  c.InitKey();
  EXPECT_EQ(c.GetKey()[0], static_cast<unsigned char>(vexo_keys::kCipherMiddleKey[0] >> 24));
  EXPECT_EQ(c.GetKey()[63], static_cast<unsigned char>(vexo_keys::kCipherMiddleKey[15]));
  c.SetDefaultKey();
  for (int w = 0; w < 16; ++w)
    for (int b = 0; b < 4; ++b) {
      const uint32_t v = vexo_keys::kCipherMiddleKey[w] ^ vexo_keys::kCipherDefaultKey[w];
      ASSERT_EQ(c.GetKey()[4 * w + b], static_cast<unsigned char>(v >> (24 - 8 * b))) << w << '/' << b;
    }
  // Other tables give another key, and then another plain text.
  const uint32_t zero[16] = {};
  CZrCipher z;
  z.InitKey(zero);
  z.SetDefaultKey(zero);
  EXPECT_EQ(z.decrypto(EncipherRawForTest("a,b")), "");  // garbage without a usable comma
}

TEST(StringDecrypto, Cases) {
  const std::string longText(300, 'x');  // longer than the 64-byte key: it repeats
  const struct {
    const char* name;
    std::string raw;  // the deciphered form, as the producer writes it
    std::string plain;
  } cases[] = {
      {"value and check", "tracker=10.0.0.1:8080,1A2B3C4D", "tracker=10.0.0.1:8080"},
      {"three fields", "alpha,beta,gamma", "alpha,beta"},
      {"no comma", "no comma here", ""},
      {"only comma first", ",check", ""},
      {"empty", "", ""},
      {"just a comma", ",", ""},
      {"empty check", "value,", "value"},
      {"Chinese", "服务器地址,校验", "服务器地址"},
      {"long", longText + ",c", longText},
      {"zero byte ends the text", std::string("ab,c\0de,f", 9), "ab"},
      {"zero byte hides the comma", std::string("abc\0de,f", 8), ""},
  };
  for (const auto& c : cases) {
    const std::string enc = EncipherRawForTest(c.raw);
    EXPECT_EQ(StringDecrypto(enc), c.plain) << c.name << ": " << enc;
    EXPECT_EQ(StringDecrypto(enc.c_str()), c.plain) << c.name;
  }
  EXPECT_EQ(StringDecrypto(nullptr), "");
  EXPECT_EQ(StringDecrypto(EncipherConfigTextForTest("bindport=4711")), "bindport=4711");
}

TEST(StringDecrypto, DotPlusAndWhiteSpaceSpellings) {
  // Find a text whose enciphered form uses symbol 62, so that '.' and '+' both occur.
  std::string enc, plain;
  for (int i = 0; i < 1000 && enc.find('.') == std::string::npos; ++i) {
    plain = "key" + std::to_string(i) + "=value";
    enc = EncipherConfigTextForTest(plain);
  }
  ASSERT_NE(enc.find('.'), std::string::npos);
  std::string plus = enc, spaced;
  for (char& ch : plus)
    if (ch == '.') ch = '+';
  for (size_t i = 0; i < enc.size(); ++i) {
    spaced += enc[i];
    if (i % 4 == 3) spaced += (i % 8 == 7) ? "\r\n" : " ";
  }
  EXPECT_EQ(StringDecrypto(enc), plain);
  EXPECT_EQ(StringDecrypto(plus), plain);
  EXPECT_EQ(StringDecrypto(spaced), plain);
}

TEST(StringDecrypto, HostileInputsRefusedQuietly) {
  const std::string good = EncipherConfigTextForTest("host=example,1");
  std::vector<std::string> hostile = {
      good.substr(0, good.size() - 1),  // odd length
      good.substr(0, 1),
      std::string(1000, '='),
      std::string(4096, '\xff'),
      std::string("\0\0\0\0", 4),
      "!!!!$$$$%%%%",
      good + std::string(3, '\x80'),
  };
  for (const auto& h : hostile) {
    const std::string r = StringDecrypto(h);
    EXPECT_LE(r.size(), h.size());  // never more than was given
    EXPECT_EQ(r.find('\0'), std::string::npos);
  }
  // Trailing noise after the padding does not change the text.
  EXPECT_EQ(StringDecrypto(good + "\x80\x81"), "host=example,1");
}

}  // namespace
