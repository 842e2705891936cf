// Golden bytes of the query and registration requests and the answer readers' checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/QueryPacket.h"
#include "engine/tracker/TrackerTestUtil.h"
#include "port/WireCursor.h"

namespace {

// Checks the query builders and answer readers against bytes laid out by hand, with no socket
// involved. Requests are driven from one table of builders and expected hex: one test compares the
// bytes, another reuses the hex length to probe the room check. Answers go the other way: a body
// is put together with big-endian writes, sealed with a head by `Answer`, then given to a reader,
// often with a shortened length. The list helpers feed `TrackerAnswer`, which wraps their bytes in
// a complete tracker answer. The tests share only constant data, so they can run in any order.
struct GoldenCase {
  const char* name;
  // Takes the output buffer and its room, and returns the length written or 0 when refused. The
  // lambdas in the table capture nothing, which is what lets them convert to this plain pointer.
  int (*build)(uint8_t*, int);
  const char* hex;  // CRC values computed independently (zlib's crc32)
};

// Each request opens with 20 bytes: an 8-byte magic, the CRC, the command and the nonce, all
// big-endian. In the first row the command is 0x64 and the nonce 0x11223344. A row added here is
// picked up by both the byte test and the room test.
const GoldenCase kGolden[] = {
    {"register",
     [](uint8_t* o, int c) {
       // The client text "x" is given without a second text, so it must not show up in the
       // expected bytes: they end with the zero byte of "aa:bb|cc:dd".
       return VXQBuildRegister(0x11223344, "0123456789abcdef0123456789abcdef", 7, 9, 'i', "aa:bb|cc:dd", "x", nullptr,
                               o, c);
     },
     "56585152175ac301 6793ab2c 00000064 11223344"
     "3031323334353637383961626364656630313233343536373839616263646566 00000007 00000009 69 00"
     "61613a62627c63633a646400"},
    {"tracker list",
     [](uint8_t* o, int c) {
       // Apart from the nonce and the id, every number passed is zero, so the 1 in the expected
       // bytes, at offset 52, comes from the builder itself.
       uint8_t id[20];
       TestPeerId(id);
       return VXQBuildTrackerList(0x55, 0, id, 0, 0, 0, 0, o, c);
     },
     "56585152175ac301 5cd62343 00000070 00000055 00000000 0102030405060708090a0b0c0d0e0f1011121314"
     "00000000 00000000 00000001 00000000 00000000"},
    {"film name",
     [](uint8_t* o, int c) { return VXQBuildFileName(1, 123456789, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", o, c); },
     "56585152175ac301 d843794d 00000032 00000001 00000000075bcd15"
     "4142434445464748494a4b4c4d4e4f505152535455565758595a323334353637 00"},
    {"next part",
     [](uint8_t* o, int c) {
       // The name literal is split before "2" because a hex escape swallows every hex digit after
       // it: joined up, "\xac2" would be read as a single escape.
       return VXQBuildNeighbourFile(VXQ_CMD_NEXT_FILE, 2, 123456789, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567",
                                    "\xe7\xac\xac"
                                    "2\xe9\x9b\x86",
                                    o, c);
     },
     "56585152175ac301 4735c16e 00000034 00000002 00000000075bcd15"
     "4142434445464748494a4b4c4d4e4f505152535455565758595a323334353637 00 e7acac32e99b8600"},
    {"pop-up address",
     [](uint8_t* o, int c) {
       // The two flags end up in one last word: false and true give 2, so the second flag is worth
       // 2.
       uint8_t id[20];
       TestPeerId(id);
       return VXQBuildPopUrl(3, id, 7, 9, 3, false, true, o, c);
     },
     "56585152175ac301 2f395f26 0000006e 00000003 0102030405060708090a0b0c0d0e0f1011121314"
     "00000007 00000009 00000003 00000002"},
};

// `ToHex` gives hex without spaces, while the table groups its digits for reading, hence `NormHex`
// on the expected side.
TEST(QueryPacket, GoldenBytesOfEveryRequest) {
  for (const auto& c : kGolden) {
    std::vector<uint8_t> buf(VXQ_BUF_LEN);
    const int n = c.build(buf.data(), VXQ_BUF_LEN);
    // A refused build returns 0; stopping here keeps an empty result from being compared as if it
    // were bytes.
    ASSERT_GT(n, 0) << c.name;
    EXPECT_EQ(ToHex(buf.data(), n), NormHex(c.hex)) << c.name;
  }
}

// Every request fits a room of exactly its length; in a room one byte shorter the cursor
// refuses it before its first byte is written.
TEST(QueryPacket, EveryRequestFitsItsExactRoomAndRefusesOneByteLess) {
  for (const auto& c : kGolden) {
    const int len = static_cast<int>(FromHex(c.hex).size());
    // The vector stays at full size while the builder is told a smaller room, so a write past that
    // room lands in owned memory and shows as a byte other than 0xEE.
    std::vector<uint8_t> buf(VXQ_BUF_LEN, 0xEE);
    EXPECT_EQ(c.build(buf.data(), len), len) << c.name;
    // The successful build above has overwritten the filler, so it must be restored before looking
    // for stray writes.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(c.build(buf.data(), len - 1), 0) << c.name;
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xEE; }))
        << c.name << ": a refused build wrote";
  }
}

// A refusal is the return value 0. The cases cover a null, empty or overlong hash, texts too long
// for the buffer, and a command the builder does not serve.
TEST(QueryPacket, RequestsRefuseMissingOrOverlongTexts) {
  uint8_t buf[VXQ_BUF_LEN];
  EXPECT_EQ(VXQBuildFileName(1, 1, nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(VXQBuildFileName(1, 1, "", buf, sizeof buf), 0);
  EXPECT_EQ(VXQBuildFileName(1, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ2345678", buf, sizeof buf), 0);  // 33
  // A hash shorter than 32 characters is accepted, and the request keeps its fixed length instead
  // of shrinking with the text.
  EXPECT_EQ(VXQBuildFileName(1, 1, "SHORT", buf, sizeof buf), VXQ_FILE_NAME_LEN);
  const std::string longName(VXQ_BUF_LEN, 'n');
  EXPECT_EQ(VXQBuildNeighbourFile(VXQ_CMD_BACK_FILE, 1, 1, "H", longName.c_str(), buf, sizeof buf), 0);
  // Both texts are fine here; it is the command that is refused, because the film name request is
  // not a neighbour request.
  EXPECT_EQ(VXQBuildNeighbourFile(VXQ_CMD_FILE_NAME, 1, 1, "H", "n", buf, sizeof buf), 0);
  const std::string macs(VXQ_BUF_LEN, 'm');
  EXPECT_EQ(VXQBuildRegister(1, "00", 0, 0, '-', macs.c_str(), nullptr, nullptr, buf, sizeof buf), 0);
  // Both extra texts are appended only when both are given.
  const int one = VXQBuildRegister(1, "00", 0, 0, '-', "m", "t1", nullptr, buf, sizeof buf);
  // "m" takes 2 bytes with its zero, "t1" and "t2" 3 each, hence the sum 2 + 3 + 3 below. With
  // "t2" missing, "t1" is dropped too and only the 2 remain.
  const int both = VXQBuildRegister(1, "00", 0, 0, '-', "m", "t1", "t2", buf, sizeof buf);
  EXPECT_EQ(one, VXQ_REGISTER_LEN + 2);
  EXPECT_EQ(both, VXQ_REGISTER_LEN + 2 + 3 + 3);
}

// An answer of the given code with a body, sealed as a server does.
std::vector<uint8_t> Answer(uint32_t code, uint32_t nonce, const std::vector<uint8_t>& body) {
  // The head is reserved as zeros and sealed last, because the CRC covers the body and would not
  // match bytes appended afterwards.
  std::vector<uint8_t> a(VXQ_HEAD_LEN, 0);
  a.insert(a.end(), body.begin(), body.end());
  VXQSeal(a.data(), static_cast<int>(a.size()), code, nonce);
  return a;
}

// One good answer of 22 bytes (20 of head, 2 of body) is varied one property at a time, so each
// refusal points to a single check.
TEST(QueryPacket, AnswerAcceptedOnlyWithMagicCodeNonceAndCrc) {
  auto a = Answer(VXQ_ANS_FILE_NAME, 42, {'l', 0});
  const int n = static_cast<int>(a.size());
  EXPECT_TRUE(VXQAcceptAnswer(a.data(), n, VXQ_ANS_FILE_NAME, 42));
  EXPECT_FALSE(VXQAcceptAnswer(a.data(), n, VXQ_ANS_NEXT_FILE, 42));
  EXPECT_FALSE(VXQAcceptAnswer(a.data(), n, VXQ_ANS_FILE_NAME, 43));
  EXPECT_FALSE(VXQAcceptAnswer(a.data(), n - 1, VXQ_ANS_FILE_NAME, 42));  // CRC no longer matches
  // 19 bytes are one short of the head.
  EXPECT_FALSE(VXQAcceptAnswer(a.data(), 19, VXQ_ANS_FILE_NAME, 42));
  auto bad = a;
  // Byte 3 lies in the magic, which the CRC does not cover, so only the magic comparison can
  // refuse this one.
  bad[3] ^= 1;
  EXPECT_FALSE(VXQAcceptAnswer(bad.data(), n, VXQ_ANS_FILE_NAME, 42));
  bad = a;
  // The last body byte is under the CRC, while magic, code and nonce still match.
  bad[n - 1] ^= 1;
  EXPECT_FALSE(VXQAcceptAnswer(bad.data(), n, VXQ_ANS_FILE_NAME, 42));
  EXPECT_EQ(VXQAnswerCodeFor(VXQ_CMD_REGISTER), static_cast<uint32_t>(VXQ_ANS_REGISTER));
  // A command with no known answer maps to 0.
  EXPECT_EQ(VXQAnswerCodeFor(99), 0u);
}

// The body is a run of zero-terminated texts: the link, three numbers written in decimal, then the
// name, whose bytes come back unconverted.
TEST(QueryPacket, FileAnswers) {
  VXQFileAnswer f;
  auto a = Answer(VXQ_ANS_FILE_NAME, 1, {});
  ASSERT_TRUE(VXQParseFileAnswer(a.data(), 20, f));  // exactly 20 bytes: an empty link
  EXPECT_EQ(f.link, "");
  std::vector<uint8_t> body;
  // The `+ 1` copies the terminating zero, which is what separates one text from the next.
  for (const char* t : {"vxfilm://x|y|1", "12", "3", "40", "\xb5\xda\x32"})
    body.insert(body.end(), t, t + std::strlen(t) + 1);
  a = Answer(VXQ_ANS_NEXT_FILE, 1, body);
  ASSERT_TRUE(VXQParseFileAnswer(a.data(), static_cast<int>(a.size()), f));
  EXPECT_EQ(f.link, "vxfilm://x|y|1");
  EXPECT_EQ(f.numbers[0], 12u);
  EXPECT_EQ(f.numbers[1], 3u);
  EXPECT_EQ(f.numbers[2], 40u);
  EXPECT_EQ(f.name, "\xb5\xda\x32");
  // Texts cut by the end of the answer are taken as far as they go, never read past it.
  ASSERT_TRUE(VXQParseFileAnswer(a.data(), 24, f));
  // 24 bytes leave 4 after the head, so the link is "vxfi". The cut also breaks the CRC, yet the
  // reader succeeds: checking is left to `VXQAcceptAnswer`, which has to run first. `f` still held
  // the previous answer, so the empty name shows that old values are cleared.
  EXPECT_EQ(f.link, "vxfi");
  EXPECT_EQ(f.name, "");
  EXPECT_FALSE(VXQParseFileAnswer(a.data(), 19, f));
}

// The register body is uid at offset 20, address at 24 and port at 28, 30 bytes in all; at 29 the
// port is incomplete and the answer is refused. The pop-up body is three numbers followed by a
// text at offset 32.
TEST(QueryPacket, RegisterAndPopAnswers) {
  std::vector<uint8_t> body(10, 0);
  PutBE32(body.data(), 123456);
  PutBE32(body.data() + 4, 0x7F000005);
  PutBE16(body.data() + 8, 4444);
  auto a = Answer(VXQ_ANS_REGISTER, 1, body);
  VXQRegisterAnswer r;
  ASSERT_TRUE(VXQParseRegisterAnswer(a.data(), 30, r));
  EXPECT_EQ(r.uid, 123456u);
  EXPECT_EQ(r.externalIp, 0x7F000005u);
  EXPECT_EQ(r.externalPort, 4444);
  EXPECT_FALSE(VXQParseRegisterAnswer(a.data(), 29, r));

  std::vector<uint8_t> pb(12, 0);
  PutBE32(pb.data(), 1);
  PutBE32(pb.data() + 4, 2);
  PutBE32(pb.data() + 8, 3);
  const char* url = "http://pop/";
  pb.insert(pb.end(), url, url + std::strlen(url) + 1);
  a = Answer(VXQ_ANS_POP_URL, 1, pb);
  VXQPopAnswer p;
  ASSERT_TRUE(VXQParsePopAnswer(a.data(), static_cast<int>(a.size()), p));
  EXPECT_EQ(p.values[2], 3);
  EXPECT_EQ(p.address, url);
  // 32 bytes end right after the three numbers. That is still a valid answer, and the address left
  // in `p` by the previous call is cleared.
  ASSERT_TRUE(VXQParsePopAnswer(a.data(), 32, p));
  EXPECT_EQ(p.address, "");
}

// Answer 113 with the given list bytes after the four texts (none when lists is null).
std::vector<uint8_t> TrackerAnswer(const std::vector<uint8_t>* lists) {
  // With the 20-byte head this fixed part ends at offset 62, where the texts start: address at 20,
  // port at 24, another number at 26, the rest zero.
  std::vector<uint8_t> body(42, 0);
  PutBE32(body.data(), 0x7F000009);
  PutBE16(body.data() + 4, 6000);
  PutBE32(body.data() + 6, 1);
  // The empty second text still takes its zero byte, which keeps "t3" in third place.
  for (const char* t : {"t1", "", "t3", "t4"}) body.insert(body.end(), t, t + std::strlen(t) + 1);
  if (lists) {
    // The lists do not follow the texts directly: 36 bytes lie between them. The texts take 3 + 1
    // + 3 + 3 = 10 bytes, so this block starts at offset 72 and the lists at 108.
    std::vector<uint8_t> mid(36, 0);
    PutBE32(mid.data() + 8, 1);
    PutBE32(mid.data() + 12, 77);
    body.insert(body.end(), mid.begin(), mid.end());
    body.insert(body.end(), lists->begin(), lists->end());
  }
  return Answer(VXQ_ANS_TRACKER_LIST, 9, body);
}

// Each list is one text of addresses joined by '|' plus a zero byte; an empty list is the zero
// byte alone.
std::vector<uint8_t> TextLists(const std::vector<std::string>& l) {
  std::vector<uint8_t> b;
  for (const auto& s : l) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
  return b;
}

// Each list is a big-endian count followed by that many 4-byte addresses, so an empty list is four
// zero bytes. One, none and two addresses make 8 + 4 + 12 = 24 bytes.
std::vector<uint8_t> BinaryLists(const std::vector<std::vector<uint32_t>>& l) {
  std::vector<uint8_t> b;
  for (const auto& list : l) {
    uint8_t w[4];
    PutBE32(w, static_cast<uint32_t>(list.size()));
    b.insert(b.end(), w, w + 4);
    for (uint32_t ip : list) {
      PutBE32(w, ip);
      b.insert(b.end(), w, w + 4);
    }
  }
  return b;
}

// Both encodings must come out as the same '|'-joined text. Damaged lists are dropped as a whole:
// in the case with the count too large the first list is intact, yet it is not reported either.
TEST(QueryPacket, TrackerListAnswerForms) {
  struct Case {
    const char* name;
    std::vector<uint8_t> lists;
    bool hasLists;
    std::string l0, l2;
  } cases[] = {
      {"text form", TextLists({"127.0.0.11|127.0.0.12", "", "127.0.0.21|127.0.0.22|127.0.0.23"}), true,
       "127.0.0.11|127.0.0.12", "127.0.0.21|127.0.0.22|127.0.0.23"},
      {"text form of short addresses", TextLists({"1.2.3.4|5.6.7.8|9.9.9.9", "x", "1.1.1.1|2.2.2.2"}), true,
       "1.2.3.4|5.6.7.8|9.9.9.9", "1.1.1.1|2.2.2.2"},
      {"binary form", BinaryLists({{0x7F00000B}, {}, {0x7F000015, 0x7F000016}}), true, "127.0.0.11",
       "127.0.0.21|127.0.0.22"},
      {"binary count beyond the end", BinaryLists({{0x7F00000B}, {}, {}}), false, "", ""},
      {"text list without its zero byte", {'1', '.', '2', '.', '3', '.', '4', '|', '5'}, false, "", ""},
  };
  // Turns the third list's count, the last four bytes, from 0 into 1000. The row is found by its
  // index, so a case inserted before it needs the index changed.
  PutBE32(cases[3].lists.data() + cases[3].lists.size() - 4, 1000);
  for (const auto& c : cases) {
    const auto a = TrackerAnswer(&c.lists);
    VXQUpgradeInfo u;
    // Bad lists do not fail the answer: the reader still returns true, and the address, port and
    // texts below must be right in every case. Only `hasLists` tells the forms apart.
    ASSERT_TRUE(VXQParseTrackerListAnswer(a.data(), static_cast<int>(a.size()), u)) << c.name;
    EXPECT_EQ(u.hasLists, c.hasLists) << c.name;
    EXPECT_EQ(u.lists[0], c.l0) << c.name;
    EXPECT_EQ(u.lists[2], c.l2) << c.name;
    EXPECT_EQ(u.externalIp, 0x7F000009u);
    EXPECT_EQ(u.externalPort, 6000);
    EXPECT_EQ(u.texts[2], "t3");
  }
}

TEST(QueryPacket, TrackerListSingleAddressTextIsReadAsBinary) {
  // A first list of one address carries no '|': the lists are read in the binary form, so
  // its text bytes become a count that runs past the end and no list is taken.
  const auto lists = TextLists({"127.0.0.11", "", "127.0.0.21"});
  // The first four text bytes, "127.", read as a big-endian count give 0x3132372E, over 825
  // million addresses.
  const auto a = TrackerAnswer(&lists);
  VXQUpgradeInfo u;
  ASSERT_TRUE(VXQParseTrackerListAnswer(a.data(), static_cast<int>(a.size()), u));
  EXPECT_FALSE(u.hasLists);
}

// An answer may stop after its four texts. It is then accepted with `hasLists` false, and callers
// must look at that flag before using the lists.
TEST(QueryPacket, TrackerListAnswerWithoutLists) {
  const auto a = TrackerAnswer(nullptr);
  VXQUpgradeInfo u;
  ASSERT_TRUE(VXQParseTrackerListAnswer(a.data(), static_cast<int>(a.size()), u));
  EXPECT_FALSE(u.hasLists);
  EXPECT_EQ(u.texts[0], "t1");
  EXPECT_EQ(u.texts[3], "t4");
  // 61 is one less than the 20-byte head plus the 42 fixed bytes.
  EXPECT_FALSE(VXQParseTrackerListAnswer(a.data(), 61, u));
}

// Each answer reader takes its shortest answer and refuses it one byte shorter; the cut copy is
// an exact heap block, so a read past it would stop the address sanitizer.
TEST(QueryPacket, AnswerReadersRefuseOneByteShort) {
  struct Case {
    const char* name;
    int minLen;
    std::function<bool(const uint8_t*, int)> read;
  } cases[] = {
      {"head", VXQ_HEAD_LEN,
       [](const uint8_t* p, int n) {
         VXQHead h;
         return VXQParseHead(p, n, h);
       }},
      {"register answer", VXQ_REGISTER_ANSWER_MIN,
       [](const uint8_t* p, int n) {
         VXQRegisterAnswer a;
         return VXQParseRegisterAnswer(p, n, a);
       }},
      {"tracker list answer", VXQ_TRACKER_ANSWER_MIN,
       [](const uint8_t* p, int n) {
         VXQUpgradeInfo a;
         return VXQParseTrackerListAnswer(p, n, a);
       }},
      {"film answer", VXQ_FILE_ANSWER_MIN,
       [](const uint8_t* p, int n) {
         VXQFileAnswer a;
         return VXQParseFileAnswer(p, n, a);
       }},
      {"pop-up answer", VXQ_POP_ANSWER_MIN,
       [](const uint8_t* p, int n) {
         VXQPopAnswer a;
         return VXQParsePopAnswer(p, n, a);
       }},
  };
  for (const Case& c : cases) {
    // Every reader gets an answer sealed with the register code, so the readers do not check the
    // code themselves. The filler holds no zero byte, so a reader looking for a text's end must
    // stop at the length.
    const auto a = Answer(VXQ_ANS_REGISTER, 1, std::vector<uint8_t>(static_cast<size_t>(c.minLen - VXQ_HEAD_LEN), 'x'));
    for (int len : {c.minLen, c.minLen - 1}) {
      std::unique_ptr<uint8_t[]> exact(new uint8_t[static_cast<size_t>(len)]);
      std::memcpy(exact.get(), a.data(), static_cast<size_t>(len));
      EXPECT_EQ(c.read(exact.get(), len), len == c.minLen) << c.name << " of " << len << " bytes";
    }
  }
  // The CRC covers bytes 12 on; a packet without them has none.
  const auto a = Answer(VXQ_ANS_REGISTER, 1, {});
  // 11 bytes end before the covered range starts, and the result is 0. The 20-byte head alone
  // already has code and nonce to sum.
  EXPECT_EQ(VXQCrc(a.data(), 11), 0u);
  EXPECT_NE(VXQCrc(a.data(), 20), 0u);
}

// Exactly four decimal parts from 0 to 255 are accepted. The refused ones include an empty part in
// the middle or at the end, and a trailing '|', so a joined list must be split before its
// addresses are tested.
TEST(QueryPacket, DottedAddresses) {
  for (const char* ok : {"1.2.3.4", "127.0.0.1", "255.255.255.255", "0.0.0.0"})
    EXPECT_TRUE(VXQIsDottedAddress(ok)) << ok;
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4|", "a.b.c.d", "1234.1.1.1", "1.2.3."})
    EXPECT_FALSE(VXQIsDottedAddress(bad)) << bad;
}

}  // namespace
