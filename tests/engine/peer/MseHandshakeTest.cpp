// The stream-encryption exchange: two sides complete it over any split of the bytes and end
// with matching RC4 states; hostile or mistaken bytes end it; accepted links run through the
// manager to the hand-over, and silent ones are closed after the time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/peer/ARC4Context.h"
#include "engine/peer/MseHandshake.h"
#include "engine/peer/MseHandshakeMgr.h"
#include "engine/peer/MseKeyExchange.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerTestUtil.h"
#include "port/PortTick.h"

namespace {

const uint8_t kSkey[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
const uint8_t kIdA[20] = {'v', 'f', 'i', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 0x20};
const uint8_t kIdB[20] = {'v', 'f', 'i', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 0x20};

std::vector<uint8_t> PeerHandshakeFor(const uint8_t* skey, const uint8_t* id) {
  std::vector<uint8_t> hs(kPeerHandshakeLen);
  BuildPeerHandshake(hs.data(), false, PEER_HANDSHAKE_FLAGS{}, skey, id);
  return hs;
}

// One side: what it has received and not yet consumed.
struct Side {
  CMSEHandshake hs;
  std::vector<uint8_t> in;
  CMSEHandshake::Result last = CMSEHandshake::kWaiting;
  Side(CMSEHandshake::Role r, const uint8_t* skey, const uint8_t* id) : hs(r, skey, id) {}
  void Feed() {
    size_t used = 0;
    last = hs.Process(in.data(), in.size(), &used);
    in.erase(in.begin(), in.begin() + static_cast<long>(used));
  }
};

// Runs the exchange, moving at most `chunk` bytes per direction per round. Once done the
// initiator sends its enciphered peer handshake and `tail`. Returns the receiver's stream start.
std::vector<uint8_t> RunExchange(Side& a, Side& b, size_t chunk, const std::string& tail) {
  std::vector<uint8_t> a2b, b2a;
  bool streamSent = false;
  for (int round = 0; round < 100000 && b.last != CMSEHandshake::kDone; ++round) {
    a.hs.TakeOutput(a2b);
    b.hs.TakeOutput(b2a);
    if (a.last == CMSEHandshake::kDone && !streamSent) {
      std::vector<uint8_t> s = PeerHandshakeFor(kSkey, kIdA);
      s.insert(s.end(), tail.begin(), tail.end());
      a.hs.getEncryptor()->Encrypt(s.data(), s.size());
      a2b.insert(a2b.end(), s.begin(), s.end());
      streamSent = true;
    }
    const size_t na = std::min(chunk, a2b.size()), nb = std::min(chunk, b2a.size());
    b.in.insert(b.in.end(), a2b.begin(), a2b.begin() + static_cast<long>(na));
    a2b.erase(a2b.begin(), a2b.begin() + static_cast<long>(na));
    a.in.insert(a.in.end(), b2a.begin(), b2a.begin() + static_cast<long>(nb));
    b2a.erase(b2a.begin(), b2a.begin() + static_cast<long>(nb));
    if (a.last != CMSEHandshake::kDone) a.Feed();
    b.Feed();
    if (a.last == CMSEHandshake::kFailed || b.last == CMSEHandshake::kFailed) break;
  }
  b.in.insert(b.in.end(), a2b.begin(), a2b.end());
  std::vector<uint8_t> start;
  if (b.last == CMSEHandshake::kDone) {
    EXPECT_TRUE(b.hs.TakeStreamStart(b.in.data(), b.in.size(), start));
  }
  return start;
}

TEST(MseExchange, CompletesOverAnySplitAndBothDirectionsDecipher) {
  for (size_t chunk : {size_t{1}, size_t{13}, size_t{97}, size_t{700}, size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    Side a(CMSEHandshake::kInitiator, kSkey, kIdA), b(CMSEHandshake::kReceiver, nullptr, kIdB);
    ASSERT_TRUE(a.hs.Start());
    const std::vector<uint8_t> start = RunExchange(a, b, chunk, "tail");
    ASSERT_EQ(a.last, CMSEHandshake::kDone);
    ASSERT_EQ(b.last, CMSEHandshake::kDone);
    EXPECT_EQ(a.hs.GetSelectedMethod(), CMSEHandshake::kMethodRC4);
    // The receiver learned the film and the initiator's peer id from the padding.
    EXPECT_EQ(std::memcmp(b.hs.GetSkey(), kSkey, 20), 0);
    EXPECT_EQ(std::memcmp(b.hs.GetRemotePeerId(), kIdA, 20), 0);
    // The peer handshake arrives deciphered; the bytes after it stay enciphered for the
    // link's decryptor, which continues the same stream.
    ASSERT_EQ(start.size(), kPeerHandshakeLen + 4);
    EXPECT_EQ(std::vector<uint8_t>(start.begin(), start.begin() + kPeerHandshakeLen), PeerHandshakeFor(kSkey, kIdA));
    std::unique_ptr<ARC4Decryptor> bDec(b.hs.getAndResetDecryptor());
    std::unique_ptr<ARC4Encryptor> bEnc(b.hs.getAndResetEncryptor());
    std::unique_ptr<ARC4Decryptor> aDec(a.hs.getAndResetDecryptor());
    ASSERT_TRUE(bDec && bEnc && aDec);
    std::vector<uint8_t> rest(start.begin() + kPeerHandshakeLen, start.end());
    bDec->Decrypt(rest.data(), rest.size());
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "tail");
    uint8_t reply[5] = {'h', 'e', 'l', 'l', 'o'};
    bEnc->Encrypt(reply, 5);
    EXPECT_NE(std::memcmp(reply, "hello", 5), 0);
    aDec->Decrypt(reply, 5);
    EXPECT_EQ(std::memcmp(reply, "hello", 5), 0);
  }
}

TEST(MseExchange, PublicKeyMessageCarriesTheExtensionInItsPadding) {
  for (int i = 0; i < 20; ++i) {
    CMSEHandshake a(CMSEHandshake::kInitiator, kSkey, kIdA);
    ASSERT_TRUE(a.Start());
    std::vector<uint8_t> out;
    a.TakeOutput(out);
    ASSERT_GE(out.size(), 96u + 44u);
    ASSERT_LE(out.size(), 96u + 512u);
    // Neither the film's hash nor the peer id appears in clear.
    EXPECT_EQ(std::search(out.begin(), out.end(), kSkey, kSkey + 20), out.end());
    EXPECT_EQ(std::search(out.begin(), out.end(), kIdA, kIdA + 20), out.end());
  }
}

// The receiver's view of a corrupted initiator: each case damages the initiator's bytes.
TEST(MseExchange, DamagedOrHostileInitiatorBytesEndTheExchange) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>& firstMessage);
  } cases[] = {
      {"public value 0", [](std::vector<uint8_t>& m) { std::fill(m.begin(), m.begin() + 96, 0); }},
      {"public value 1",
       [](std::vector<uint8_t>& m) {
         std::fill(m.begin(), m.begin() + 96, 0);
         m[95] = 1;
       }},
      {"public value p-1 or more", [](std::vector<uint8_t>& m) { std::fill(m.begin(), m.begin() + 96, 0xFF); }},
      // A different SKEY in the extension: the initiator's proof then names another film.
      {"extension SKEY", [](std::vector<uint8_t>& m) { m[96 + 4] ^= 0x01; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side a(CMSEHandshake::kInitiator, kSkey, kIdA), b(CMSEHandshake::kReceiver, nullptr, kIdB);
    ASSERT_TRUE(a.hs.Start());
    std::vector<uint8_t> first;
    a.hs.TakeOutput(first);
    c.damage(first);
    b.in = first;
    b.Feed();
    if (b.last != CMSEHandshake::kFailed) {
      // The damage shows once the initiator's second message arrives.
      b.hs.TakeOutput(a.in);
      a.Feed();
      a.hs.TakeOutput(b.in);
      b.Feed();
    }
    EXPECT_EQ(b.last, CMSEHandshake::kFailed);
    EXPECT_FALSE(b.hs.IsDone());
  }
}

TEST(MseExchange, NoMarkerWithinThePaddingLimitEndsEitherSide) {
  // Receiver: no req1 within 512 bytes of padding after the public value.
  Side a(CMSEHandshake::kInitiator, kSkey, kIdA), b(CMSEHandshake::kReceiver, nullptr, kIdB);
  ASSERT_TRUE(a.hs.Start());
  a.hs.TakeOutput(b.in);
  b.in.resize(96 + 512 + 20 + 54, 0x33);
  b.Feed();
  EXPECT_EQ(b.last, CMSEHandshake::kFailed);
  // Initiator: a real public value followed by 600 bytes without the enciphered VC.
  Side a2(CMSEHandshake::kInitiator, kSkey, kIdA);
  ASSERT_TRUE(a2.hs.Start());
  DHKeyExchange other;
  ASSERT_TRUE(other.initialize());
  a2.in.resize(96);
  ASSERT_TRUE(other.getPublicKey(a2.in.data()));
  a2.in.resize(96 + 600, 0x44);
  a2.Feed();
  EXPECT_EQ(a2.last, CMSEHandshake::kFailed);
}

TEST(MseExchange, BothSidesDeriveTheSameSecret) {
  DHKeyExchange x, y;
  ASSERT_TRUE(x.initialize());
  ASSERT_TRUE(y.initialize());
  uint8_t px[96], py[96], sx[96], sy[96];
  ASSERT_TRUE(x.getPublicKey(px));
  ASSERT_TRUE(y.getPublicKey(py));
  ASSERT_TRUE(x.computeSecret(py, sx));
  ASSERT_TRUE(y.computeSecret(px, sy));
  EXPECT_EQ(std::memcmp(sx, sy, 96), 0);
  MSE_KEYS kx, ky;
  DeriveMseKeys(sx, kSkey, kx);
  DeriveMseKeys(sy, kSkey, ky);
  EXPECT_EQ(std::memcmp(kx.keyA, ky.keyA, 20), 0);
  EXPECT_NE(std::memcmp(kx.keyA, kx.keyB, 20), 0);
}

// ---------------------------------------------------------------- the manager

class MseManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr.SetHandOver([this](int fd, const uint8_t* data, int len, MSE_CIPHERS& c) {
      handedFd = fd;
      handed.assign(data, data + len);
      ciphers.pEnc = std::move(c.pEnc);
      ciphers.pDec = std::move(c.pDec);
      return true;
    });
  }
  void TearDown() override {
    mgr.Destroy();
    if (handedFd >= 0) ::close(handedFd);
    PortTickResetOffsetForTest();
  }
  // Plays the initiator on the test's end of the socket pair until its side is done, letting
  // the manager's link read after each step.
  void RunInitiator(Side& a, const SocketPair& sp) {
    for (int i = 0; i < 50 && a.last != CMSEHandshake::kDone && mgr.GetCount() > 0; ++i) {
      mgr.GetLink(0)->OnReceive(0);
      const std::vector<uint8_t> got = sp.ReadAll();
      a.in.insert(a.in.end(), got.begin(), got.end());
      a.Feed();
      std::vector<uint8_t> out;
      a.hs.TakeOutput(out);
      sp.Write(out);
    }
  }
  CMSEHandshakeMgr mgr{GetEngineContext()};
  int handedFd = -1;
  std::vector<uint8_t> handed;
  MSE_CIPHERS ciphers;
};

TEST_F(MseManagerTest, AcceptedLinkCompletesAndIsHandedOverWithItsCiphers) {
  SocketPair sp;
  const int fd0 = sp.fd[0];
  Side a(CMSEHandshake::kInitiator, kSkey, kIdA);
  ASSERT_TRUE(a.hs.Start());
  std::vector<uint8_t> first;
  a.hs.TakeOutput(first);
  // The listener read the first 96 bytes; the rest of the message follows on the socket.
  ASSERT_TRUE(mgr.OnAcceptMSEConnection(fd0, first.data(), 96));
  sp.WriteRaw(first.data() + 96, first.size() - 96);
  ASSERT_EQ(mgr.GetCount(), 1u);
  RunInitiator(a, sp);
  ASSERT_EQ(a.last, CMSEHandshake::kDone);
  std::vector<uint8_t> s = PeerHandshakeFor(kSkey, kIdA);
  s.insert(s.end(), {'m', 'o', 'r', 'e'});
  a.hs.getEncryptor()->Encrypt(s.data(), s.size());
  sp.Write(s);
  mgr.GetLink(0)->OnReceive(0);  // hands over and deletes itself
  EXPECT_EQ(mgr.GetCount(), 0u);
  ASSERT_EQ(handedFd, fd0);
  ASSERT_EQ(handed.size(), kPeerHandshakeLen + 4);
  EXPECT_EQ(std::vector<uint8_t>(handed.begin(), handed.begin() + kPeerHandshakeLen), PeerHandshakeFor(kSkey, kIdA));
  ASSERT_TRUE(ciphers.pDec && ciphers.pEnc);
  ciphers.pDec->Decrypt(handed.data() + kPeerHandshakeLen, 4);
  EXPECT_EQ(std::memcmp(handed.data() + kPeerHandshakeLen, "more", 4), 0);
}

TEST_F(MseManagerTest, AHandshakeForAnotherFilmThanTheKeyIsRefused) {
  SocketPair sp;
  Side a(CMSEHandshake::kInitiator, kSkey, kIdA);
  ASSERT_TRUE(a.hs.Start());
  std::vector<uint8_t> first;
  a.hs.TakeOutput(first);
  ASSERT_TRUE(mgr.OnAcceptMSEConnection(sp.fd[0], first.data(), static_cast<int>(first.size())));
  RunInitiator(a, sp);
  ASSERT_EQ(a.last, CMSEHandshake::kDone);
  uint8_t other[20];
  std::memset(other, 0x77, 20);
  std::vector<uint8_t> s = PeerHandshakeFor(other, kIdA);
  a.hs.getEncryptor()->Encrypt(s.data(), s.size());
  sp.Write(s);
  mgr.GetLink(0)->OnReceive(0);
  EXPECT_EQ(mgr.GetCount(), 0u);
  EXPECT_EQ(handedFd, -1);
  uint8_t b;
  EXPECT_EQ(::recv(sp.fd[1], &b, 1, 0), 0) << "the link is closed";
}

TEST_F(MseManagerTest, SilentAcceptedLinksAreClosedAfterTheTimeOut) {
  SocketPair sp;
  std::vector<uint8_t> junk(100, 0x11);  // a public value, then nothing more
  DHKeyExchange other;
  ASSERT_TRUE(other.initialize());
  ASSERT_TRUE(other.getPublicKey(junk.data()));
  ASSERT_TRUE(mgr.OnAcceptMSEConnection(sp.fd[0], junk.data(), 96));
  ASSERT_EQ(mgr.GetCount(), 1u);
  mgr.CloseSilentHandshakes();
  EXPECT_EQ(mgr.GetCount(), 1u);
  PortTickAdvanceForTest(CMSEHandshakeMgr::kHandshakeTimeoutMs);
  mgr.CloseSilentHandshakes();
  EXPECT_EQ(mgr.GetCount(), 0u);
  sp.ReadAll();
  uint8_t b;
  EXPECT_EQ(::recv(sp.fd[1], &b, 1, 0), 0) << "the link is closed";
}

}  // namespace
