/*
 * Builds datagrams of each kind by hand and checks how ClassifyUdpDatagram sorts them into
 * control, transport, probe or dropped ones. TransportDatagram and ControlPacket play the sender,
 * with a matching checksum or a body enciphered under its own header. The classifier works in
 * place: it deciphers the caller's buffer and turns a probe into its answer, so tests compare the
 * buffer as well as the result. The checksum function is process-wide state, and the test that
 * replaces it has to put the default back.
 */
#include "engine/wire/UdpClassifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "crypto/ZrIdea.h"
#include "engine/wire/DynRandomHeader.h"

namespace {

using Bytes = std::vector<unsigned char>;

void PutLE16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// A transport datagram: 12-byte header with its checksum, then the body.
Bytes TransportDatagram(uint16_t control, size_t bodyLen, unsigned char fill) {
  Bytes d(12 + bodyLen, fill);
  for (int i = 2; i < 10; ++i) d[i] = static_cast<unsigned char>(i * 17);
  PutLE16(&d[10], control);
  uint16_t sum = 0;
  // Adds the five little-endian words at offsets 2 to 11, wrapping at 16 bits, and stores the
  // complement in front. For control 7 << 1 the words 3322, 5544, 7766, 9988 and 000E (hex) add up
  // to 9962, so 669D is stored and all six words together give FFFF. The body takes no part.
  for (int off = 2; off < 12; off += 2) sum = static_cast<uint16_t>(sum + (d[off] | d[off + 1] << 8));
  PutLE16(&d[0], static_cast<uint16_t>(~sum));
  return d;
}

Bytes ControlPacket(const Bytes& body, Bytes* header = nullptr) {
  Bytes d(10);
  gBuildZrDynRandomHeader(d.data());
  if (header) *header = Bytes(d.begin(), d.begin() + 10);
  Bytes enc = body;
  CZrIdea idea;
  // The ten header bytes are the key for the body, so the receiver needs nothing beyond the
  // datagram to decipher it. The header itself stays as built.
  idea.SetKeyByData(d.data(), 10);
  idea.Idea_Encrypto(enc.data(), static_cast<int>(enc.size()));
  d.insert(d.end(), enc.begin(), enc.end());
  return d;
}

struct ClassifyCase {
  const char* name;
  Bytes datagram;
  EUdpDatagramKind kind;
};

std::vector<ClassifyCase> Cases() {
  std::srand(7);
  std::vector<ClassifyCase> v;
  Bytes body(40);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i + 1);
  v.push_back({"control packet", ControlPacket(body), EUdpDatagramKind::Control});
  v.push_back({"data packet", TransportDatagram(7 << 1, 100, 0xAB), EUdpDatagramKind::Transport});
  Bytes enc = TransportDatagram(3 << 1, 30, 0x11);
  CZrIdea::Idea_Encrypto_UseHeadKey(enc.data(), static_cast<int>(enc.size()), 2);
  v.push_back({"enciphered transport", enc, EUdpDatagramKind::Transport});
  Bytes probe = TransportDatagram(0xFFFF, 8, 0);
  // Control word 0xFFFF marks a probe, and the first body byte says which kind: 1 asks for an
  // echo, 2 is the answer. Answers are dropped, so two ends cannot echo each other for ever.
  probe[12] = 1;
  v.push_back({"probe asking for echo", probe, EUdpDatagramKind::ProbeEcho});
  Bytes probeAnswer = TransportDatagram(0xFFFF, 8, 0);
  probeAnswer[12] = 2;
  v.push_back({"probe answer", probeAnswer, EUdpDatagramKind::Drop});
  v.push_back({"probe without request byte", TransportDatagram(0xFFFF, 0, 0), EUdpDatagramKind::Drop});
  Bytes garbage(64);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 37 + 5);
  v.push_back({"garbage", garbage, EUdpDatagramKind::Drop});
  v.push_back({"11 bytes", Bytes(11, 0), EUdpDatagramKind::Drop});
  // The accepted length ends at 1536 bytes. Both rows carry a matching checksum, so the size alone
  // decides between them.
  v.push_back({"1537 bytes", TransportDatagram(7 << 1, 1537 - 12, 1), EUdpDatagramKind::Drop});
  v.push_back({"1536 bytes", TransportDatagram(7 << 1, 1536 - 12, 1), EUdpDatagramKind::Transport});
  return v;
}

TEST(UdpClassifier, TableOfDatagrams) {
  for (auto& c : Cases()) {
    // A copy, because classification may write to the buffer.
    Bytes d = c.datagram;
    EXPECT_EQ(ClassifyUdpDatagram(d.data(), static_cast<int>(d.size())), c.kind) << c.name;
  }
}

TEST(UdpClassifier, ControlBodyIsDecipheredInPlace) {
  // 19 bytes, so the length is no multiple of eight and the odd bytes at the end must come back
  // too.
  Bytes body = {0, 0, 4, 0x17, 0x27, 0x10, 0x19, 0x80, 0, 0, 0, 10, 1, 2, 3, 4, 9, 9, 9};
  Bytes d = ControlPacket(body);
  ASSERT_EQ(ClassifyUdpDatagram(d.data(), static_cast<int>(d.size())), EUdpDatagramKind::Control);
  EXPECT_EQ(Bytes(d.begin() + 10, d.end()), body);
}

TEST(UdpClassifier, EncipheredTransportIsDecipheredAndRefusedBytesAreRestored) {
  const Bytes plain = TransportDatagram(7 << 1, 50, 0x42);
  Bytes enc = plain;
  CZrIdea::Idea_Encrypto_UseHeadKey(enc.data(), static_cast<int>(enc.size()), 2);
  ASSERT_NE(enc, plain);
  // Set to the opposite of the expected answer, so the check below fails if the call leaves it
  // untouched.
  bool probe = true;
  ASSERT_TRUE(IsUdxPacket(enc.data(), static_cast<int>(enc.size()), probe));
  EXPECT_FALSE(probe);
  EXPECT_EQ(enc, plain);

  Bytes garbage(80);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 91 + 3);
  const Bytes before = garbage;
  EXPECT_FALSE(IsUdxPacket(garbage.data(), static_cast<int>(garbage.size()), probe));
  // Trial deciphering must leave no trace in a datagram that is refused.
  EXPECT_EQ(garbage, before);
}

TEST(UdpClassifier, ProbeEchoOnlyChangesByte12) {
  Bytes probe = TransportDatagram(0xFFFF, 20, 0x5A);
  probe[12] = 1;
  Bytes expect = probe;
  expect[12] = 2;
  ASSERT_EQ(ClassifyUdpDatagram(probe.data(), static_cast<int>(probe.size())), EUdpDatagramKind::ProbeEcho);
  EXPECT_EQ(probe, expect);
}

bool RejectAll(const unsigned char*, int) { return false; }

TEST(UdpClassifier, ChecksumFunctionCanBeReplaced) {
  Bytes d = TransportDatagram(7 << 1, 10, 0);
  SetUdxChecksumFunction(&RejectAll);
  EXPECT_EQ(ClassifyUdpDatagram(d.data(), static_cast<int>(d.size())), EUdpDatagramKind::Drop);
  SetUdxChecksumFunction(nullptr);
  // Built afresh, since the refused attempt had write access to the first buffer.
  d = TransportDatagram(7 << 1, 10, 0);
  EXPECT_EQ(ClassifyUdpDatagram(d.data(), static_cast<int>(d.size())), EUdpDatagramKind::Transport);
}

TEST(UdpClassifier, RandomBytesNeverCrash) {
  std::mt19937 rng(99);
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 1599 and so cross both the 12-byte minimum and the 1536-byte maximum.
    // The fixed seed makes a failure repeatable.
    Bytes d(rng() % 1600);
    for (auto& b : d) b = static_cast<unsigned char>(rng());
    ClassifyUdpDatagram(d.empty() ? nullptr : d.data(), static_cast<int>(d.size()));
  }
  EXPECT_EQ(ClassifyUdpDatagram(nullptr, 100), EUdpDatagramKind::Drop);
}

// The checksum test reads the first 12 bytes and nothing past the length it is given.
TEST(UdpClassifier, ChecksumNeedsTwelveBytes) {
  const Bytes d = TransportDatagram(7 << 1, 0, 0);
  ASSERT_EQ(d.size(), 12u);
  for (int len : {12, 11, 0}) {
    // A heap block of exactly the given length lets a memory checker catch a read past its end;
    // length 0 still gets one byte to point at.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[len ? len : 1]);
    std::memcpy(exact.get(), d.data(), static_cast<size_t>(len));
    EXPECT_EQ(DefaultUdxChecksumOk(exact.get(), len), len == 12) << len;
  }
  EXPECT_FALSE(DefaultUdxChecksumOk(nullptr, 12));
}

}  // namespace
