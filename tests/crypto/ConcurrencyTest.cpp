// The stateless conversions, one shared CCRC32 and separate cipher objects used from
// several threads at once give the same answers as on one thread (and, under TSan, race-free).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "crypto/CRC32.h"
#include "crypto/HashText.h"
#include "crypto/MD5Wrapper.h"
#include "crypto/SHA1Wrapper.h"
#include "crypto/StringDecrypto.h"
#include "crypto/StringEncryptoForTest.h"
#include "crypto/ZrIdea.h"

namespace {

// Takes one-thread answers for seven messages, then has four threads repeat the work and counts
// differences. Work collects a round's hashes, deciphered text and enciphered packet in an
// Answers, whose defaulted equality compares every field. The threads share the CCRC32, the
// enciphered text and the expected answers read-only, while the SHA-1 and cipher objects are local
// to each call.
struct Answers {
  uint32_t crc = 0;
  std::string md5, sha1Text, plain;
  std::vector<unsigned char> packet;
  bool operator==(const Answers&) const = default;
};

Answers Work(const CCRC32& crc, const std::string& enc, int round) {
  Answers a;
  const std::string msg = "message " + std::to_string(round % 7);
  a.crc = crc.Get_CRC(msg.data(), msg.size());
  a.md5 = CMD5Wrapper::GetMD5(msg.data(), msg.size());
  CSHA1Wrapper sha;
  sha.Add(msg.data(), msg.size());
  sha.Finish();
  SHA1_V h, back;
  sha.GetHash(h);
  a.sha1Text = CSHA1Wrapper::HashToString(h, 0);
  if (!CSHA1Wrapper::HashFromString(a.sha1Text.c_str(), back)) a.sha1Text.clear();
  a.plain = StringDecrypto(enc);
  a.packet.assign(msg.begin(), msg.end());
  // Of the 9 message bytes, the first 2 stay clear and key the other 7.
  CZrIdea::Idea_Encrypto_UseHeadKey(a.packet.data(), static_cast<int>(a.packet.size()), 2);
  CZrIdea k;
  k.SetKeyByUIDAndPwd(static_cast<uint32_t>(round % 7), "pw");
  k.Idea_Encrypto(a.packet.data(), static_cast<int>(a.packet.size()));
  return a;
}

TEST(CryptoConcurrency, SameAnswersOnEveryThread) {
  const CCRC32 crc;
  const std::string enc = EncipherConfigTextForTest("query=127.0.0.1:1865");
  std::vector<Answers> expect;
  for (int r = 0; r < 7; ++r) expect.push_back(Work(crc, enc, r));
  // Without this, deciphering that failed the same way everywhere would still compare equal.
  ASSERT_EQ(expect[0].plain, "query=127.0.0.1:1865");

  // One slot per thread, so increments need no lock; they are read only after the joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Answers repeat every 7 rounds: thread 3 at r = 5 compares with expect[1].
      for (int r = 0; r < 300; ++r)
        if (!(Work(crc, enc, r + t) == expect[static_cast<size_t>((r + t) % 7)])) ++mismatches[static_cast<size_t>(t)];
    });
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
