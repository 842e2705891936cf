// The reservation's cipher and texts: round trips, refusals, the request text and the parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/BuiltinKeys.h"
#include "nat/CryptOp.h"
#include "nat/NatTypeMap.h"
#include "nat/ResourceQuery.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Enciphers text into a buffer one byte longer than it, for the check byte that goes in front. The
// result is cut to the returned length, so a refusal, which returns 0, gives an empty vector.
Bytes Enc(const CCryptOp& c, const std::string& text, const Bytes& key) {
  Bytes out(text.size() + 1);
  const int n = c.Encript(out.data(), reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                          key.data(), static_cast<int>(key.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Row 0 is the plain alphabet and the later rows are cipher rows. Comparing them sorted proves
// that each of the 36 characters occurs exactly once in a row; a repeated one could not be
// deciphered to a single character.
TEST(CryptOp, TablesAreAnAlphabetAndNinePermutationsOfIt) {
  CCryptOp c;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int row = 0; row < CCryptOp::kRows; ++row) {
    std::string chars;
    for (int j = 0; j < CCryptOp::kRowLen; ++j) chars += static_cast<char>(row ? c.Cipher(row, j) : c.Alphabet(j));
    std::sort(chars.begin(), chars.end());
    std::string sorted = alphabet;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(chars, sorted) << "row " << row;
  }
}

TEST(CryptOp, DecriptOfEncriptGivesTheText) {
  CCryptOp c;
  // The fixed seed makes each run try the same texts and keys. Texts have 0 to 47 characters and
  // keys 1 to 8 bytes.
  std::mt19937 rng(7);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int round = 0; round < 200; ++round) {
    std::string text(rng() % 48, ' ');
    for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
    Bytes key(1 + rng() % 8);
    for (auto& k : key) k = static_cast<uint8_t>(rng());  // bytes above 127 included
    Bytes wire = Enc(c, text, key);
    ASSERT_EQ(wire.size(), text.size() + 1);
    Bytes plain(wire.size());
    ASSERT_EQ(
        c.Decript(plain.data(), wire.data(), static_cast<int>(wire.size()), key.data(), static_cast<int>(key.size())),
        static_cast<int>(text.size()));
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + static_cast<long>(text.size())), text);
  }
}

// Encript and Decript both refuse by returning 0. Each case spoils one thing and leaves the rest
// valid, so the refusal can be put down to that one thing.
TEST(CryptOp, Refusals) {
  CCryptOp c;
  const Bytes key(vexo_keys::kResCommKey, vexo_keys::kResCommKey + 5);
  uint8_t out[64];
  // A character outside the alphabet.
  EXPECT_EQ(c.Encript(out, reinterpret_cast<const uint8_t*>("READy"), 5, key.data(), 5), 0);
  // An empty key.
  EXPECT_EQ(c.Encript(out, reinterpret_cast<const uint8_t*>("READY"), 5, key.data(), 0), 0);
  // A check byte that is not the masked sum.
  Bytes wire = Enc(c, "READY", key);
  wire[0] ^= 0x01;
  EXPECT_EQ(c.Decript(out, wire.data(), static_cast<int>(wire.size()), key.data(), 5), 0);
  // A character not in its cipher row (the check byte made to fit again).
  wire = Enc(c, "READY", key);
  wire[3] = 0x01;
  // Recomputes the check byte, since otherwise the stale sum would cause the refusal and the row
  // look-up would go untested. Each byte has its position modulo 10 taken off before it is added,
  // and the mask depends on the sum being odd or even: 0x2D gives 0x2D & 0x7B = 0x29, and 0x2C
  // gives 0x2C & 0x5F = 0x0C.
  uint8_t sum = 0;
  for (size_t i = 1; i < wire.size(); ++i) sum = static_cast<uint8_t>(sum + wire[i] - (i - 1) % 10);
  wire[0] = static_cast<uint8_t>((sum & 1) ? (sum & 0x7B) : (sum & 0x5F));
  EXPECT_EQ(c.Decript(out, wire.data(), static_cast<int>(wire.size()), key.data(), 5), 0);
  // Nothing to decipher.
  EXPECT_EQ(c.Decript(out, wire.data(), 0, key.data(), 5), 0);
}

// Between the two words stand one hex digit, the address with its lowest byte first, the tick with
// its highest first, and two hex digits: 7 + 1 + 8 + 8 + 2 + 7 = 33. So 0x0A000005 becomes
// 0500000A while 1234 becomes 000004D2. The values 16 and 256 do not fit their one and two digits
// and are refused with 0.
TEST(ResourceTexts, RequestTextOfTheDeviceAddressAndTick) {
  char text[40];
  ASSERT_EQ(CResourceQuery::BuildRequestText(text, 1, 0x0A000005, 1234, 0), 33);
  EXPECT_STREQ(text, "REQUEST10500000A000004D200REQUEST");
  ASSERT_EQ(CResourceQuery::BuildRequestText(text, 2, 0xC0A80102, 0xFFFFFFFF, 11), 33);
  EXPECT_STREQ(text, "REQUEST20201A8C0FFFFFFFF0BREQUEST");
  EXPECT_EQ(CResourceQuery::BuildRequestText(text, 16, 1, 1, 0), 0);
  EXPECT_EQ(CResourceQuery::BuildRequestText(text, 1, 1, 1, 256), 0);
}

// Each length is two hex digits ahead of its bytes: 04 K3Y9, then 08 DATA5X7Q. Keys of 1 to 8
// bytes and data of 0 to 10 pass. In "key past the end" the 8 key bytes swallow the closing
// IDENTITY, leaving nothing for the data length.
TEST(ResourceTexts, ChallengeParser) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"key 4, data 8", "IDENTITY04K3Y908DATA5X7QIDENTITY", true},
      {"key 8, data 10", "IDENTITY08ABCDEFGH0A0123456789IDENTITY", true},
      {"no data", "IDENTITY01K00IDENTITY", true},
      {"key length 9", "IDENTITY09ABCDEFGHI02ABIDENTITY", false},
      {"data length 11", "IDENTITY01K0B0123456789AIDENTITY", false},
      {"key length 0", "IDENTITY0002ABIDENTITY", false},
      {"no second IDENTITY", "IDENTITY04K3Y908DATA5X7Q", false},
      {"data past the end", "IDENTITY04K3Y90AIDENTITY", false},
      {"key past the end", "IDENTITY08IDENTITY", false},
      {"length not hex", "IDENTITY0GK3Y908DATA5X7QIDENTITY", false},
      {"does not start with IDENTITY", "XIDENTITY04K3Y908DATA5X7QIDENTITY", false},
      {"only the word", "IDENTITY", false},
  };
  for (const Case& c : cases) {
    RES_CHALLENGE ch;
    EXPECT_EQ(CResourceQuery::ParseChallenge(reinterpret_cast<const uint8_t*>(c.text.data()),
                                             static_cast<int>(c.text.size()), ch),
              c.ok)
        << c.name;
  }
  RES_CHALLENGE ch;
  const std::string t = "IDENTITY04K3Y908DATA5X7QIDENTITY";
  ASSERT_TRUE(
      CResourceQuery::ParseChallenge(reinterpret_cast<const uint8_t*>(t.data()), static_cast<int>(t.size()), ch));
  EXPECT_EQ(std::string(ch.key, ch.key + ch.nKeyLen), "K3Y9");
  EXPECT_EQ(std::string(ch.data, ch.data + ch.nDataLen), "DATA5X7Q");
}

// The wait is eight hex digits between two words, so the text is 7 + 8 + 7 = 22 bytes and 0000EA60
// is 60000. Passing 21 cuts off the last letter of the closing word.
TEST(ResourceTexts, BusyText) {
  uint32_t wait = 0;
  const std::string busy = "BUSYNOW0000EA60BUSYNOW";
  EXPECT_TRUE(CResourceQuery::ParseBusy(reinterpret_cast<const uint8_t*>(busy.data()), 22, wait));
  EXPECT_EQ(wait, 60000u);
  EXPECT_FALSE(CResourceQuery::ParseBusy(reinterpret_cast<const uint8_t*>(busy.data()), 21, wait));
  const std::string notHex = "BUSYNOW0000EX60BUSYNOW";
  EXPECT_FALSE(CResourceQuery::ParseBusy(reinterpret_cast<const uint8_t*>(notHex.data()), 22, wait));
}

// Results 1 to 7 map to 1, 6, 7, 8, 9, 9, 9, and those outside that range to 0. A current type of
// 1 or 3 then folds the mapped type: result 2 maps to 6, below 7, and becomes 1, while result 3
// maps to 7 and becomes 3. A mapped 0 stays 0.
TEST(NatTypeMap, TestResultsAsEngineTypes) {
  struct Case {
    int result, current, expect;
  } cases[] = {
      {0, 8, 0},
      {1, 8, 1},
      {2, 8, 6},
      {3, 8, 7},
      {4, 8, 8},
      {5, 8, 9},
      {6, 8, 9},
      {7, 8, 9},
      {8, 8, 0},
      {-1, 8, 0},
      // The device has its own public address: open below 7, filtered from 7 on.
      {2, 3, 1},
      {1, 3, 1},
      {3, 3, 3},
      {5, 3, 3},
      {6, 1, 3},
      {2, 1, 1},
      {0, 3, 0},
      // Other current types leave the mapping alone.
      {2, 0, 6},
      {3, 6, 7},
      {2, 9, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NatTypeToEngineNatType(c.result, c.current), c.expect) << c.result << " with " << c.current;
}

}  // namespace
