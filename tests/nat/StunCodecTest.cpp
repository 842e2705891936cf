// The STUN port's outer framing and the STUN message codec: byte layout, refusals, parse rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/BuiltinKeys.h"
#include "nat/StunMessage.h"
#include "nat/Wrapper.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Wraps msg as a datagram for the tests below. The buffer starts at the exact size Wrap needs,
// message plus overhead, and is then cut to the returned length. A refusal (0 or less) therefore
// comes back as an empty vector, which the callers' size checks would catch.
Bytes Frame(const Bytes& msg) {
  Bytes f(msg.size() + CWrapper::kOverhead);
  const int n = CWrapper::Wrap(msg.data(), static_cast<int>(msg.size()), f.data(), static_cast<int>(f.size()));
  f.resize(static_cast<size_t>(n > 0 ? n : 0));
  return f;
}

// Reads a 16-bit word low byte first, the order of the frame's own words. The STUN message inside
// is high byte first. There is no bounds check, so at + 1 must lie within b.
uint16_t LE16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

TEST(StunFrame, LayoutOfEvenAndOddFrames) {
  // Messages of 4 and 3 bytes give totals of 10 and 9, one for each marker. The overhead of 6 is
  // even, so the frame has the parity of its message.
  for (const Bytes& msg : {Bytes{0x00, 0x01, 0x7F, 0x80}, Bytes{0xFF, 0x10, 0x20}}) {
    const Bytes f = Frame(msg);
    const int total = static_cast<int>(msg.size()) + 6;
    ASSERT_EQ(f.size(), static_cast<size_t>(total));
    const uint16_t marker = total % 2 ? vexo_keys::kStunFrameMarkerOdd : vexo_keys::kStunFrameMarkerEven;
    EXPECT_EQ(LE16(f, 0), static_cast<uint16_t>(~(total | marker)));
    EXPECT_EQ(LE16(f, 2), static_cast<uint16_t>(~total));
    int sum = 0;
    for (size_t i = 0; i < msg.size(); ++i) EXPECT_EQ(f[4 + i], static_cast<uint8_t>(~msg[i]));
    // The trailer sums everything before it as signed bytes. The first message's complemented
    // payload FF FE 80 7F counts as -1 - 2 - 128 + 127 = -4. Summed unsigned it would be 764,
    // which has the same low byte but another high byte.
    for (size_t i = 0; i < f.size() - 2; ++i) sum += static_cast<int8_t>(f[i]);
    EXPECT_EQ(LE16(f, f.size() - 2), static_cast<uint16_t>(static_cast<uint16_t>(sum) | marker));

    // UnWrap decodes in place, so it gets a copy. The payload stays at offset 4 and is not moved
    // to the front; the return value is its length without the 6 bytes of framing.
    Bytes back = f;
    ASSERT_EQ(CWrapper::UnWrap(back.data(), static_cast<int>(back.size())), static_cast<int>(msg.size()));
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), back.begin() + 4));
  }
}

TEST(StunFrame, UnWrapRefusesDamagedFrames) {
  const Bytes good = Frame(Bytes(40, 0x5A));
  struct Case {
    const char* name;
    void (*damage)(Bytes&);
  } cases[] = {
      {"trailer one above", [](Bytes& f) { f[f.size() - 2] = static_cast<uint8_t>(f[f.size() - 2] + 1); }},
      {"trailer one below", [](Bytes& f) { f[f.size() - 2] = static_cast<uint8_t>(f[f.size() - 2] - 1); }},
      {"payload byte changed", [](Bytes& f) { f[10] ^= 0x04; }},
      {"length word", [](Bytes& f) { f[2] ^= 0x01; }},
      {"marker of the other parity",
       [](Bytes& f) {
         // The good frame is 40 + 6 = 46 bytes, an even total, so the odd marker is the wrong one
         // here. Only the first word is rewritten; the length word still says 46.
         const uint16_t w = static_cast<uint16_t>(~(f.size() | vexo_keys::kStunFrameMarkerOdd));
         f[0] = static_cast<uint8_t>(w);
         f[1] = static_cast<uint8_t>(w >> 8);
       }},
      {"one byte cut", [](Bytes& f) { f.pop_back(); }},
      {"one byte added", [](Bytes& f) { f.push_back(0); }},
      {"shorter than the overhead", [](Bytes& f) { f.resize(5); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, because both the damage and UnWrap write into the
    // buffer.
    Bytes f = good;
    c.damage(f);
    EXPECT_EQ(CWrapper::UnWrap(f.data(), static_cast<int>(f.size())), -1) << c.name;
  }
}

TEST(StunFrame, SizeLimits) {
  // Datagrams of 2047 bytes or more are refused; 2046 is the largest frame.
  Bytes big(CWrapper::kMaxDatagram - 6, 1);
  Bytes f = Frame(big);
  ASSERT_EQ(f.size(), 2046u);
  EXPECT_EQ(CWrapper::UnWrap(f.data(), static_cast<int>(f.size())), 2040);
  Bytes tooBig(CWrapper::kMaxDatagram - 5, 1);
  // The buffer is larger than the 2047-byte frame would be, so the 0 below comes from the datagram
  // limit and not from lack of room. The call after it tests the reverse: an allowed message with
  // room for only 100 bytes. Wrap refuses with 0, UnWrap with -1.
  uint8_t out[4096];
  EXPECT_EQ(CWrapper::Wrap(tooBig.data(), static_cast<int>(tooBig.size()), out, sizeof out), 0);
  EXPECT_EQ(CWrapper::Wrap(big.data(), static_cast<int>(big.size()), out, 100), 0);  // capacity
  Bytes raw(2047, 0);
  EXPECT_EQ(CWrapper::UnWrap(raw.data(), 2047), -1);
}

// A message of the given type with the given attribute bytes, the header length set to match
// unless lengthDelta says otherwise.
Bytes Msg(uint16_t type, const Bytes& attrs, int lengthDelta = 0) {
  Bytes m = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
  // The header length counts the attribute bytes only, not the 20-byte header. A nonzero
  // lengthDelta changes the stated length while the bytes stay as they are.
  const int len = static_cast<int>(attrs.size()) + lengthDelta;
  m.push_back(static_cast<uint8_t>(len >> 8));
  m.push_back(static_cast<uint8_t>(len));
  for (int i = 0; i < 16; ++i) m.push_back(static_cast<uint8_t>(0xA0 + i));
  m.insert(m.end(), attrs.begin(), attrs.end());
  return m;
}

// Builds one attribute: type and length high byte first, then the value. No padding is added, so a
// 3-byte value makes a 7-byte attribute. As in Msg, lengthDelta falsifies only the stated length.
Bytes Attr(uint16_t type, const Bytes& value, int lengthDelta = 0) {
  const int len = static_cast<int>(value.size()) + lengthDelta;
  Bytes a = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(len >> 8),
             static_cast<uint8_t>(len)};
  a.insert(a.end(), value.begin(), value.end());
  return a;
}

// An 8-byte address value: a zero byte, the family, the port 0x0D96 (3478) and four IP bytes, high
// byte first. The parser tests pass other families to see them refused.
Bytes Addr(uint8_t family = 2) { return {0, family, 0x0D, 0x96, 192, 0, 2, 33}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Type 1 must land in mapped and type 5 in changed, with IP and port as host-order numbers. The
// last attribute is of a type above 0x8000 and has an unpadded 3-byte value; neither may make the
// parse fail.
TEST(StunMessageParse, ReadsAnAnswer) {
  const Bytes m = Msg(STUN_BINDING_RESPONSE,
                      Cat({Attr(1, Addr()), Attr(5, {0, 2, 0x0D, 0x97, 127, 0, 0, 2}), Attr(0x8022, {'x', 'y', 'z'})}));
  STUN_MESSAGE out;
  ASSERT_EQ(StunParseMessage(m.data(), static_cast<int>(m.size()), out), 1);
  EXPECT_EQ(out.wType, STUN_BINDING_RESPONSE);
  EXPECT_EQ(out.id[0], 0xA0);
  EXPECT_EQ(out.id[15], 0xAF);
  EXPECT_TRUE(out.mapped.bPresent);
  EXPECT_EQ(out.mapped.dwIP, 0xC0000221u);
  EXPECT_EQ(out.mapped.wPort, 3478);
  EXPECT_EQ(out.changed.dwIP, 0x7F000002u);
  EXPECT_EQ(out.changed.wPort, 3479);
}

TEST(StunMessageParse, RulesOfRfc3489) {
  // ok is the parser's return value: 1 accepted, 0 refused. The message must fit the datagram: a
  // header length of 12 with 8 bytes behind it fails, while extra bytes after a complete message
  // are ignored. The attributes must fill the header length exactly: with 10 stated, an 8-byte
  // attribute leaves 2, too few for another attribute header. Several cases sit on both sides of a
  // limit, such as ERROR-CODE at 261 and 262 bytes.
  struct Case {
    const char* name;
    Bytes msg;
    int ok;
  } cases[] = {
      {"empty attribute list", Msg(1, {}), 1},
      {"header shorter than 20", Bytes(19, 0), 0},
      {"header length past the datagram", Msg(1, Attr(3, {0, 0, 0, 4}), 4), 0},
      {"lengths do not add up (2 bytes left over)", Msg(1, Cat({Attr(3, {0, 0, 0, 4}), Bytes{0, 0}})), 0},
      {"attribute longer than what remains", Msg(1, Attr(3, {0, 0, 0, 4}, 4)), 0},
      {"address family 1", Msg(0x101, Attr(1, Addr(1))), 0},
      {"address family 3", Msg(0x101, Attr(5, Addr(3))), 0},
      {"address of 12 bytes", Msg(0x101, Attr(1, Cat({Addr(), Bytes(4, 0)}))), 0},
      {"CHANGE-REQUEST of 8 bytes", Msg(1, Attr(3, Bytes(8, 0))), 0},
      {"MESSAGE-INTEGRITY of 20 bytes", Msg(1, Attr(8, Bytes(20, 0))), 1},
      {"MESSAGE-INTEGRITY of 16 bytes", Msg(1, Attr(8, Bytes(16, 0))), 0},
      {"USERNAME of 8 bytes", Msg(1, Attr(6, Bytes(8, 'u'))), 1},
      {"USERNAME of 6 bytes", Msg(1, Attr(6, Bytes(6, 'u'))), 0},
      {"PASSWORD of 256 bytes", Msg(1, Attr(7, Bytes(256, 'p'))), 0},
      {"ERROR-CODE of 261 bytes", Msg(0x111, Attr(9, Bytes(261, 0))), 1},
      {"ERROR-CODE of 262 bytes", Msg(0x111, Attr(9, Bytes(262, 0))), 0},
      {"UNKNOWN-ATTRIBUTES of 2 bytes", Msg(3, Attr(10, {0, 1})), 1},
      {"UNKNOWN-ATTRIBUTES of 3 bytes", Msg(3, Attr(10, {0, 1, 2})), 0},
      {"UNKNOWN-ATTRIBUTES of 10 bytes", Msg(3, Attr(10, Bytes(10, 0))), 0},
      {"unknown type below 0x8000", Msg(1, Attr(0x0020, {1, 2, 3, 4})), 0},
      {"unknown type 0x8000 is skipped", Msg(1, Attr(0x8000, {1, 2, 3, 4})), 1},
      {"bytes after the message", Cat({Msg(1, {}), Bytes{9, 9}}), 1},
  };
  for (const Case& c : cases) {
    STUN_MESSAGE out;
    EXPECT_EQ(StunParseMessage(c.msg.data(), static_cast<int>(c.msg.size()), out), c.ok) << c.name;
  }
}

TEST(StunMessageBuild, RequestsAndTheirIds) {
  const uint8_t rnd[7] = {1, 2, 3, 4, 5, 6, 7};
  const uint8_t addr[4] = {10, 0, 0, 5};
  uint8_t id[16];
  StunMakeId(id, STUN_TEST_II, rnd, addr, 0x11223344);
  // The id is the test number, the 7 random bytes, the 4 address bytes and the last argument low
  // byte first: 1 + 7 + 4 + 4 = 16.
  const Bytes expectId = {2, 1, 2, 3, 4, 5, 6, 7, 10, 0, 0, 5, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(Bytes(id, id + 16), expectId);

  uint8_t out[64];
  // 28 is the 20-byte header plus a CHANGE-REQUEST of 4 + 4 bytes. The header length says 8, and
  // the flag ends up in the last byte.
  ASSERT_EQ(StunBuildBindingRequest(id, STUN_CHANGE_IP, out, sizeof out), 28);
  Bytes expect = {0x00, 0x01, 0x00, 0x08};
  expect.insert(expect.end(), expectId.begin(), expectId.end());
  expect.insert(expect.end(), {0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04});
  EXPECT_EQ(Bytes(out, out + 28), expect);

  // 20 + 4 + 2 = 26: the attribute's 2-byte value goes out unpadded. Parsing the result back shows
  // that builder and parser agree on this.
  ASSERT_EQ(StunBuildReleaseRequest(id, 1, out, sizeof out), 26);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x00, 0x03, 0x00, 0x06}));
  EXPECT_EQ(Bytes(out + 20, out + 26), (Bytes{0x00, 0x0A, 0x00, 0x02, 0x00, 0x01}));
  STUN_MESSAGE m;
  ASSERT_EQ(StunParseMessage(out, 26, m), 1);
  ASSERT_EQ(m.nUnknownAttrs, 1);
  EXPECT_EQ(m.wUnknownAttrs[0], 1);

  // One byte short of the full request, the builder returns 0. The flags are 0 here, so a request
  // that asks for no change still needs more than 27 bytes.
  EXPECT_EQ(StunBuildBindingRequest(id, 0, out, 27), 0);
}

}  // namespace
