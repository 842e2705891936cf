/*
 * Checks the 20-byte peer ID, the client type texts and the ten-byte random header against fixed
 * answers. The ID tests set the vendor code in the engine context, call ZrUID2BtPeerID and compare
 * bytes of the result. That context is shared and outlives a test, so the vendor code goes back to
 * "vf" once it has been changed. The header test pairs the builder with its recogniser, on intact,
 * cut, altered and random input.
 */
#include "engine/core/EngineContext.h"
#include "engine/core/PeerId.h"

#include <gtest/gtest.h>

#include <cstring>

#include "EngineSinkDouble.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/wire/DynRandomHeader.h"

namespace {

TEST(PeerId, GoldenVector) {
  CTestTransmitSink sink;
  TransmitLayerInit(&sink);
  GetEngineContext().SetPeerIDVendorCode("vf");
  char id[20];
  // The 0 after the uid stands for the engine's own version: 66304 is 0x00010300, stored low byte
  // first at offsets 7 to 10 as 00 03 01 00. The uid 5 is stored the same way at offsets 3 to 6.
  // Byte 15 is 32 for mse plus 128 for udx, which makes 160.
  ZrUID2BtPeerID(&GetEngineContext(), 5, 0, nullptr, '-', false, false, false, false, false, true, false, true, id);
  const unsigned char expected[20] = {'v', 'f', 'i', 5, 0, 0, 0, 0x00, 0x03, 0x01, 0x00, 0, 0, 0, 0, 160, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(id, expected, 20));
  EXPECT_EQ(GetEngineContext().GetEngineVersionNum(), 66304u);
  // The sink is a local variable, so the layer must let go of its address before the test returns.
  TransmitLayerInit(nullptr);
}

TEST(PeerId, CapabilityBitsAndFamilyCode) {
  char id[20];
  struct Case {
    bool b0, b1, b2, b3, enc, mse, server, udx;
    unsigned char byte15;
  } cases[] = {
      {true, true, false, false, false, false, false, false, 3},
      {false, true, false, false, false, false, false, false, 2},
      {true, false, true, true, false, false, false, false, 1 | 4 | 8},
      {false, false, false, false, true, false, false, false, 0},  // encryption needs udx
      {false, false, false, false, true, false, true, true, 16 | 64 | 128},
  };
  for (const auto& c : cases) {
    ZrUID2BtPeerID(&GetEngineContext(), 0x01020304, 0x00aabb00, "zr", 'a', c.b0, c.b1, c.b2, c.b3, c.enc, c.mse, c.server, c.udx, id);
    EXPECT_EQ(static_cast<unsigned char>(id[15]), c.byte15);
    EXPECT_EQ(id[0], 'z');
    EXPECT_EQ(id[2], 'a');
    EXPECT_EQ(static_cast<unsigned char>(id[3]), 0x04);
    EXPECT_EQ(static_cast<unsigned char>(id[8]), 0xbb);
  }
  // A family code that is not ours falls back to the vendor code.
  GetEngineContext().SetPeerIDVendorCode("qq");
  ZrUID2BtPeerID(&GetEngineContext(), 1, 1, "xx", '-', false, false, false, false, false, false, false, false, id);
  EXPECT_EQ(std::string(id, 2), "qq");
  // A code of the wrong length is refused and leaves the previous one in place.
  GetEngineContext().SetPeerIDVendorCode("toolong");
  EXPECT_EQ(GetEngineContext().GetPeerIDVendorCode(), "qq");
  GetEngineContext().SetPeerIDVendorCode("vf");
}

TEST(PeerId, ClientSubTypeAndFamilies) {
  // Matching is by substring and case-sensitive. "ipadiphone" contains two known words and gives
  // 'j', so ipad takes precedence over iphone.
  struct Case {
    const char* text;
    char sub;
  } cases[] = {{"IOS.ipad", 'j'}, {"IOS.iphone", 'i'}, {"x.ipod", 'i'}, {"apad", 'b'},
               {"aphone", 'a'},   {"IOS.iPad", '-'},   {"", '-'},       {"ipadiphone", 'j'}};
  for (const auto& c : cases) EXPECT_EQ(GetClientSubType(c.text), c.sub) << c.text;
  EXPECT_EQ(GetClientSubType(nullptr), '-');
  for (const char* f : {"zr", "hv", "vf", "bv", "qn", "sp"}) EXPECT_TRUE(GetEngineContext().IsMyClientType(f)) << f;
  EXPECT_FALSE(GetEngineContext().IsMyClientType("ZR"));
  EXPECT_FALSE(GetEngineContext().IsMyClientType(nullptr));
}

TEST(DynRandomHeader, BuiltHeadersPassAndRandomBytesRarelyDo) {
  std::srand(1);
  unsigned char h[10];
  for (int i = 0; i < 1000; ++i) {
    gBuildZrDynRandomHeader(h);
    ASSERT_TRUE(IsZrDynRandomHeader(h, 10));
    EXPECT_FALSE(IsZrDynRandomHeader(h, 9));
    unsigned char c[10];
    std::memcpy(c, h, 10);
    c[i % 10] ^= 0x01;  // every byte takes part in a relation, so one flipped bit breaks it
    EXPECT_FALSE(IsZrDynRandomHeader(c, 10));
  }
  int passed = 0;
  for (int i = 0; i < 100000; ++i) {
    for (auto& b : h) b = static_cast<unsigned char>(std::rand());
    passed += IsZrDynRandomHeader(h, 10);
  }
  EXPECT_LE(passed, 1);
}

}  // namespace
