// CConnection over a socket pair: coalescing, parsing before a close, RC4 installation and
// initial data, the receive limit; and the TCP accept client's classification.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/ZrIdea.h"
#include "engine/ILiveManager.h"
#include "engine/core/EngineContext.h"
#include "engine/peer/ARC4Context.h"
#include "engine/peer/Connection.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/TcpListener.h"
#include "port/PortTick.h"

namespace {

// Consumes whole 4-byte-length messages and records them.
class CRecordingOwner : public IConnectionOwner {
 public:
  // Takes one whole message per call. Returning 1 makes the connection call again for the next
  // message in its buffer, and 0 means wait for more bytes. The body is copied before
  // DiscardRecvBuf, because GetData points into the buffer being shortened. With m_bConsume off
  // everything stays buffered, which lets tests look at the raw bytes.
  int OnConnReceive(CConnection* c) override {
    if (!m_bConsume || c->GetDataLength() < 4) return 0;
    const uint32_t len = GetBE32(c->GetData());
    if (c->GetDataLength() < 4 + len) return 0;
    m_vecMsgs.emplace_back(c->GetData() + 4, c->GetData() + 4 + len);
    c->DiscardRecvBuf(4 + len);
    ++m_nParsedBeforeClose;
    return 1;
  }
  int OnConnSend(CConnection*) override { return 0; }
  void OnConnConnect(CConnection*, int) override {}
  void OnConnClose(CConnection*) override {
    m_bClosed = true;
    // Freezes the message count at the moment of closing, so a test can tell whether a message was
    // parsed before or after it. The initial -1 means that no close was reported.
    m_nAtClose = static_cast<int>(m_vecMsgs.size());
  }
  void AddFileSessionInFlow(uint32_t n) override { m_nInFlow += n; }
  bool IsResServerOwner() const override { return false; }

  bool m_bConsume = true;
  bool m_bClosed = false;
  int m_nAtClose = -1;
  int m_nParsedBeforeClose = 0;
  uint32_t m_nInFlow = 0;
  std::vector<std::vector<uint8_t>> m_vecMsgs;
};

// Runs one CConnection on sp.fd[0] while the test plays the remote end on sp.fd[1]. No event loop
// is involved: a test writes bytes and calls OnReceive itself, so it decides what each read can
// find.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = new CConnection(GetEngineContext(), &owner, nullptr, nullptr);
    ASSERT_EQ(conn->AttachTcp(sp.fd[0]), 0);
  }
  void TearDown() override {
    // The owner is detached first, so that Close has no one to report to. Release then gives up
    // the test's reference; the object is not deleted directly.
    conn->SetOwner(nullptr);
    conn->Close();
    conn->Release();
  }
  // Frames a body the way CRecordingOwner expects it: "first" becomes 00 00 00 05 followed by its
  // five letters.
  static std::vector<uint8_t> Msg(const std::string& body) {
    std::vector<uint8_t> v(4 + body.size());
    PutBE32(v.data(), static_cast<uint32_t>(body.size()));
    std::memcpy(v.data() + 4, body.data(), body.size());
    return v;
  }
  CRecordingOwner owner;
  SocketPair sp;
  CConnection* conn = nullptr;
};

TEST_F(ConnectionTest, TwoMessagesInOneReadReachTheOwnerInOneCall) {
  std::vector<uint8_t> both = Msg("first");
  std::vector<uint8_t> second = Msg("second");
  both.insert(both.end(), second.begin(), second.end());
  sp.Write(both);
  conn->OnReceive(0);
  ASSERT_EQ(owner.m_vecMsgs.size(), 2u);
  EXPECT_EQ(std::string(owner.m_vecMsgs[1].begin(), owner.m_vecMsgs[1].end()), "second");
  // The flow counter includes the length prefixes: 4 + 5 for "first" and 4 + 6 for "second" make
  // 19.
  EXPECT_EQ(owner.m_nInFlow, both.size());
}

TEST_F(ConnectionTest, FinalMessageIsParsedBeforeTheCloseIsReported) {
  sp.Write(Msg("last words"));
  ::shutdown(sp.fd[1], SHUT_WR);
  conn->OnReceive(0);  // the data (a read of 0 after data ends this call normally)
  conn->OnReceive(0);  // the end of the stream
  EXPECT_TRUE(owner.m_bClosed);
  // The count taken at the close is already 1, so the message reached the owner first. The check
  // after it makes sure that the close did not deliver it again.
  EXPECT_EQ(owner.m_nAtClose, 1);
  EXPECT_EQ(owner.m_vecMsgs.size(), 1u) << "parsed once";
}

TEST_F(ConnectionTest, SmallSendsAreCoalescedUntil1024Bytes) {
  std::vector<uint8_t> a(1023, 'a');
  // The last argument asks for an immediate write. Without it the bytes are held until 1024 are
  // waiting, so 1023 stay put and one more releases them all in a single batch.
  EXPECT_EQ(conn->SendData(a.data(), 1023, false), 1);
  EXPECT_TRUE(sp.ReadAll().empty()) << "1023 bytes wait without a write";
  const uint8_t b = 'b';
  EXPECT_EQ(conn->SendData(&b, 1, false), 1);
  EXPECT_EQ(sp.ReadAll().size(), 1024u);
  EXPECT_EQ(conn->SendData(&b, 0, true), 0) << "nothing to send";
}

TEST_F(ConnectionTest, InstallingCiphersDecipherExactlyTheUnreadBytes) {
  owner.m_bConsume = false;
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ARC4Encryptor remote(key, sizeof key);
  ASSERT_TRUE(remote.IsValid()) << "RC4 from the OpenSSL library";
  std::vector<uint8_t> plain = Msg("after the handshake");
  std::vector<uint8_t> wire = plain;
  // The remote cipher starts at the first byte of this message. Its keystream therefore lines up
  // only if the local decryptor starts there too.
  remote.Encrypt(wire.data(), wire.size());
  std::vector<uint8_t> head = {'p', 'l', 'a', 'i', 'n'};
  sp.Write(head);
  conn->OnReceive(0);
  // Installing the ciphers deciphers whatever is still unread. Left in the buffer, these five
  // plain bytes would be garbled and would use up five keystream bytes, shifting the whole message
  // behind them.
  conn->DiscardRecvBuf(5);  // the handshake's bytes, taken before the ciphers exist
  sp.Write(wire);
  conn->OnReceive(0);
  // The message was read before any cipher existed, so it is this call that has to decipher the
  // bytes already buffered.
  conn->SetARC4Cryptor(new ARC4Encryptor(key, sizeof key), new ARC4Decryptor(key, sizeof key));
  ASSERT_EQ(conn->GetDataLength(), plain.size());
  EXPECT_EQ(std::memcmp(conn->GetData(), plain.data(), plain.size()), 0);
}

TEST_F(ConnectionTest, InitialDataKeepsAPlainHandshakeAndDeciphersTheRest) {
  owner.m_bConsume = false;
  const uint8_t key[8] = {9, 9, 9, 9, 1, 2, 3, 4};
  conn->SetARC4Cryptor(new ARC4Encryptor(key, sizeof key), new ARC4Decryptor(key, sizeof key));
  uint8_t hash[20] = {}, id[20] = {'v', 'f'};
  uint8_t hs[68];
  BuildPeerHandshake(hs, true, PEER_HANDSHAKE_FLAGS{}, hash, id);
  std::vector<uint8_t> tail = Msg("rest");
  std::vector<uint8_t> enc = tail;
  ARC4Encryptor remote(key, sizeof key);
  remote.Encrypt(enc.data(), enc.size());
  std::vector<uint8_t> init(hs, hs + 68);
  init.insert(init.end(), enc.begin(), enc.end());
  // Here the ciphers are in place before the data, the reverse of the test above. The 68 handshake
  // bytes are recognised as plain and use no keystream, so the 8 bytes after them are deciphered
  // from its very start.
  conn->AttachInitData(init.data(), static_cast<uint32_t>(init.size()));
  ASSERT_EQ(conn->GetDataLength(), init.size());
  EXPECT_EQ(std::memcmp(conn->GetData(), hs, 68), 0);
  EXPECT_EQ(std::memcmp(conn->GetData() + 68, tail.data(), tail.size()), 0);
}

TEST_F(ConnectionTest, APeerFloodingUnparsedBytesIsClosedAtTheLimit) {
  owner.m_bConsume = false;
  std::vector<uint8_t> junk(65536, 0x11);
  // Offers at most 64 * 65536 = 4194304 bytes. The bound ends the loop even if the connection
  // fails to close, and the limit is checked after each read, not just at the end.
  for (int round = 0; round < 64 && !owner.m_bClosed; ++round) {
    sp.Write(junk);
    conn->OnReceive(0);
    ASSERT_LE(conn->GetDataLength(), CConnection::kMaxRecvBuffered);
  }
  EXPECT_TRUE(owner.m_bClosed);
}

TEST_F(ConnectionTest, UnreadSendsPastTheCapCloseTheLink) {
  std::vector<uint8_t> big(65536, 'x');
  // Nothing reads fd[1], so the kernel buffer fills and the rest piles up in the connection. The
  // close has to come out of SendData itself, as no receive call is made here.
  for (int i = 0; i < 200 && !owner.m_bClosed; ++i) {
    conn->SendData(big.data(), static_cast<uint32_t>(big.size()), true);
    ASSERT_LE(conn->GetSendLength(), CConnection::kMaxSendBuffered);
  }
  EXPECT_TRUE(owner.m_bClosed) << "the remote end never reads";
  EXPECT_EQ(conn->GetConnState(), CConnection::kStateClosed);
}

// Messages built in place (ReserveSend/CommitSend) and ordinary sends share one enciphered byte
// stream: through a socket that blocks and takes bytes a little at a time, the far end deciphers
// exactly what was queued, in order (the unsent bytes move within the buffer between sends).
TEST_F(ConnectionTest, InPlaceAndCopiedSendsKeepOneOrderedStreamThroughABlockedSocket) {
  const uint8_t key[16] = {7, 1, 7, 2, 7, 3, 7, 4, 7, 5, 7, 6, 7, 7, 7, 8};
  conn->SetARC4Cryptor(new ARC4Encryptor(key, sizeof key), new ARC4Decryptor(key, sizeof key));
  // A small kernel buffer makes writes stop part way, which leaves unsent bytes at varying places
  // in the connection's buffer.
  int small = 16384;
  ASSERT_EQ(setsockopt(sp.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  std::vector<uint8_t> sent, wire;
  uint32_t x = 12345;
  auto next = [&x]() {
    // A simple generator with a fixed start gives the same varied bytes in every run, so a lost,
    // repeated or moved stretch shows up in the final comparison.
    x = x * 1103515245u + 12345u;
    return static_cast<uint8_t>(x >> 16);
  };
  for (int i = 0; i < 300; ++i) {
    // Every third message is a copied one of 17 to 21 bytes; the others are built in place with
    // 4109 to 4112 bytes. The changing lengths keep the borders between messages from falling at
    // regular offsets.
    if (i % 3 == 0) {
      std::vector<uint8_t> m(17 + i % 5);
      for (auto& b : m) b = next();
      ASSERT_EQ(conn->GetConnState(), CConnection::kStateConnected);
      conn->SendData(m.data(), static_cast<uint32_t>(m.size()), false);
      sent.insert(sent.end(), m.begin(), m.end());
    } else {
      const uint32_t len = 4096 + 13 + static_cast<uint32_t>(i % 4);
      // Reserves 16 bytes more than it commits: the reservation is an upper bound, and the unused
      // end must not reach the wire.
      uint8_t* p = conn->ReserveSend(len + 16);
      ASSERT_NE(p, nullptr);
      for (uint32_t k = 0; k < len; ++k) p[k] = next();
      // The plain bytes have to be saved before CommitSend, which may encipher them where they
      // stand; after it p must not be used.
      sent.insert(sent.end(), p, p + len);
      conn->CommitSend(len);
    }
    if (conn->GetSendLength() >= CConnection::kSendBatch) conn->FlushSendData();
    // Reading at every seventh step leaves the socket full in between, so flushes meet a blocked
    // socket again and again.
    if (i % 7 == 0) {
      std::vector<uint8_t> got = sp.ReadAll();
      wire.insert(wire.end(), got.begin(), got.end());
    }
    ASSERT_LE(conn->GetSendLength(), CConnection::kMaxSendBuffered);
  }
  // Flushes and reads in turn, since each read makes room for the next write. The round limit
  // turns a stuck connection into a failed size check instead of an endless loop.
  for (int i = 0; i < 1000 && wire.size() < sent.size(); ++i) {
    conn->FlushSendData();
    std::vector<uint8_t> got = sp.ReadAll();
    wire.insert(wire.end(), got.begin(), got.end());
  }
  ASSERT_EQ(wire.size(), sent.size());
  ARC4Decryptor remote(key, sizeof key);
  // One pass over the whole stream, as RC4 depends on position: a byte sent out of order, or
  // enciphered twice, spoils the comparison.
  remote.Decrypt(wire.data(), wire.size());
  EXPECT_TRUE(wire == sent);
  EXPECT_FALSE(owner.m_bClosed);
}

// Enciphered messages of every size up to several read chunks arrive whole and in order,
// deciphered where they were read.
TEST_F(ConnectionTest, LargeEncipheredMessagesAcrossReadChunksArriveWhole) {
  const uint8_t key[8] = {3, 1, 4, 1, 5, 9, 2, 6};
  conn->SetARC4Cryptor(new ARC4Encryptor(key, sizeof key), new ARC4Decryptor(key, sizeof key));
  // One cipher serves all the messages, so its keystream runs on from one to the next and an error
  // in an early message would damage the later ones as well.
  ARC4Encryptor remote(key, sizeof key);
  std::vector<std::string> bodies;
  // The sizes lie on, just below and just above 65536, with tiny messages at both ends to catch
  // bytes left over from a neighbour.
  for (uint32_t n : {1u, 4109u, 65535u, 65536u, 65537u, 131072u, 7u})
    bodies.emplace_back(n, static_cast<char>('a' + n % 26));
  for (const std::string& b : bodies) {
    std::vector<uint8_t> m = Msg(b);
    remote.Encrypt(m.data(), m.size());
    // Written in two halves so messages straddle reads; the reader drains after each half.
    const size_t half = m.size() / 2;
    // For the 1-byte body the message has 5 bytes and the first half only 2, so even the length
    // prefix arrives in pieces.
    sp.WriteRaw(m.data(), half);
    conn->OnReceive(0);
    sp.WriteRaw(m.data() + half, m.size() - half);
    // One call need not take everything that is waiting. Calls that find nothing to read must not
    // be mistaken for the end of the stream, which the last check confirms.
    for (int i = 0; i < 8; ++i) conn->OnReceive(0);
  }
  ASSERT_EQ(owner.m_vecMsgs.size(), bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i)
    EXPECT_TRUE(std::string(owner.m_vecMsgs[i].begin(), owner.m_vecMsgs[i].end()) == bodies[i]) << "message " << i;
  EXPECT_FALSE(owner.m_bClosed);
}

// ---------------------------------------------------------------- the TCP accept client

class AcceptClientTest : public ::testing::Test {
 protected:
  // The handler stands in for the code that takes over a classified link. It copies the bytes, as
  // the pointer is lent for the call, closes the descriptor it was given and returns true to say
  // that it took the link. An empty handed therefore means that the client is still waiting.
  void SetUp() override {
    listener.SetHandler([this](int fd, const uint8_t* d, int n) {
      handed.assign(d, d + n);
      ::close(fd);
      return true;
    });
  }
  void TearDown() override {
    for (CTcpAcceptClient* c : clients) delete c;  // kept outside the listener's list
  }
  // A fresh accepted link: the test writes on sp.fd[1].
  CTcpAcceptClient* Client(SocketPair& sp) {
    auto* c = new CTcpAcceptClient(&listener);
    c->Attach(sp.fd[0], false);
    clients.push_back(c);
    return c;
  }
  CTcpListener listener{GetEngineContext()};
  std::vector<uint8_t> handed;
  std::vector<CTcpAcceptClient*> clients;
};

TEST_F(AcceptClientTest, PlainHandshakeInTwoPiecesIsHandedOverWhole) {
  SocketPair sp;
  CTcpAcceptClient* c = Client(sp);
  uint8_t hash[20] = {}, id[20] = {'v', 'f'};
  uint8_t hs[68];
  BuildPeerHandshake(hs, false, PEER_HANDSHAKE_FLAGS{}, hash, id);
  // 40 of 68 bytes: enough to look like a handshake, too few to hand over. The client must keep
  // them and join the other 28 to them.
  sp.WriteRaw(hs, 40);
  c->OnReceive(0);
  EXPECT_TRUE(handed.empty());
  sp.WriteRaw(hs + 40, 28);
  c->OnReceive(0);  // hands over and deletes itself
  ASSERT_EQ(handed.size(), 68u);
  EXPECT_EQ(std::memcmp(handed.data(), hs, 68), 0);
}

TEST_F(AcceptClientTest, EncipheredHandshakeIsDecipheredAndTheRestLeftAlone) {
  SocketPair sp;
  CTcpAcceptClient* c = Client(sp);
  uint8_t hash[20] = {}, id[20] = {'v', 'f'};
  uint8_t hs[68], enc[72];
  BuildPeerHandshake(hs, true, PEER_HANDSHAKE_FLAGS{}, hash, id);
  std::memcpy(enc, hs, 68);
  // The remote end enciphers for the uid of the side it connects to, which here is the engine's
  // own, so the accept client can undo it.
  EncipherPeerHandshake(GetEngineContext(), enc, GetEngineContext().m_dwUID.load());
  std::memcpy(enc + 68, "tail", 4);
  sp.WriteRaw(enc, 72);
  c->OnReceive(0);
  // All 72 bytes are handed over together. The 4 after the handshake were sent plain and must come
  // out unchanged, or whoever takes the link would lose the start of its stream.
  ASSERT_EQ(handed.size(), 72u);
  EXPECT_EQ(std::memcmp(handed.data(), hs, 68), 0);
  EXPECT_EQ(std::memcmp(handed.data() + 68, "tail", 4), 0);
}

TEST_F(AcceptClientTest, LiveHandshakeInPiecesIsHandedOverWhole) {
  SocketPair sp;
  CTcpAcceptClient* c = Client(sp);
  std::vector<uint8_t> hs(80, 0x33);
  const uint8_t magic[8] = {0x84, 0xF9, 0x73, 0xA9, 0x58, 0xD2, 0, 0};
  std::memcpy(hs.data(), magic, 8);
  // 70 bytes are more than a plain handshake's 68 but fewer than the 80 of a live one, so the
  // leading bytes must decide which length to wait for.
  sp.WriteRaw(hs.data(), 70);
  c->OnReceive(0);
  EXPECT_TRUE(handed.empty()) << "a live handshake went on with 70 of its 80 bytes";
  sp.WriteRaw(hs.data() + 70, 10);
  c->OnReceive(0);
  EXPECT_EQ(handed, hs);
  EXPECT_TRUE(ILiveManager::IsLiveHandshake(reinterpret_cast<const char*>(handed.data()), 80));
}

TEST_F(AcceptClientTest, OtherBytesWaitFor96ThenGoAsTheyCame) {
  SocketPair sp;
  CTcpAcceptClient* c = Client(sp);
  std::vector<uint8_t> junk(96, 0x42);
  // 70 bytes would be enough for a plain handshake, but these match no known start. The client
  // holds them until 70 + 26 = 96 have come and then passes them on unaltered.
  sp.WriteRaw(junk.data(), 70);
  c->OnReceive(0);
  EXPECT_TRUE(handed.empty());
  sp.WriteRaw(junk.data() + 70, 26);
  c->OnReceive(0);
  EXPECT_EQ(handed, junk);
}

// Outbound links leave from the configured bind address.
TEST(ConnectTcp, LeavesFromTheBindAddress) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000051);  // 127.0.0.81
  const int lfd = CPortSocket::CreateTcpListenSocket(reinterpret_cast<sockaddr*>(&a));
  ASSERT_GE(lfd, 0);
  socklen_t alen = sizeof(a);
  // The port was left at 0 for the system to choose, so it has to be read back before anything can
  // connect to it.
  ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &alen), 0);
  CEngineContext& ctx = GetEngineContext();
  const uint32_t before = ctx.m_dwBindIP.load();
  ctx.m_dwBindIP.store(0x7F000052);  // 127.0.0.82
  CRecordingOwner owner;
  auto* conn = new CConnection(GetEngineContext(), &owner, nullptr, nullptr);
  const int r = conn->ConnectTcp("127.0.0.81", ntohs(a.sin_port));
  // Restored straight after the connect, ahead of the checks, so that a failing one cannot leave
  // the shared context with the test's address.
  ctx.m_dwBindIP.store(before);
  // A connect on a non-blocking socket either succeeds at once or reports EINPROGRESS; both are
  // fine here, as the poll below waits for the link to arrive.
  EXPECT_TRUE(r == 0 || errno == EINPROGRESS);
  pollfd pfd{lfd, POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
  sockaddr_in from{};
  socklen_t flen = sizeof(from);
  const int fd = ::accept(lfd, reinterpret_cast<sockaddr*>(&from), &flen);
  ASSERT_GE(fd, 0);
  // The listener's view of the sender is what counts. Without the bind the system would pick the
  // source address itself.
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7F000052u);
  ::close(fd);
  ::close(lfd);
  // The owner is a local variable, so it is detached before Close can report to it.
  conn->SetOwner(nullptr);
  conn->Close();
  conn->Release();
}

TEST(TcpListener, SilentAndSurplusAcceptedLinksAreClosed) {
  // A real listener on loopback, driven by hand.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int lfd = CPortSocket::CreateTcpListenSocket(reinterpret_cast<sockaddr*>(&a));
  ASSERT_GE(lfd, 0);
  CTcpListener listener{GetEngineContext()};
  listener.SetHandler([](int fd, const uint8_t*, int) {
    ::close(fd);
    return true;
  });
  ASSERT_EQ(listener.AttachListenSocket(lfd), 0);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&bound), &len);
  std::vector<int> peers;
  // Three links more than may be pending. Each connect completes in the kernel's queue before
  // OnAccept is called by hand, so there is one link waiting for every call.
  for (int i = 0; i < CPeerAdmission::kMaxPendingAccepts + 3; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    peers.push_back(s);
    listener.OnAccept(0);
  }
  // The surplus links were accepted and closed at once, without pushing out the ones already
  // waiting.
  EXPECT_EQ(listener.GetClientCount(), static_cast<size_t>(CPeerAdmission::kMaxPendingAccepts));
  // Moves the test clock instead of sleeping. None of the peers has sent a byte, so all of them
  // have now been silent for the full limit.
  PortTickAdvanceForTest(CPeerAdmission::kAcceptSilenceMs);
  listener.CloseSilentClients();
  EXPECT_EQ(listener.GetClientCount(), 0u);
  // The offset applies to the whole process and would make time run ahead in later tests.
  PortTickResetOffsetForTest();
  for (int s : peers) ::close(s);
}

}  // namespace
