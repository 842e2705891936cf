// The end of a vexo-peer fetch at its time-out: the film's only seed (spoken by hand over TCP in
// this process) serves everything at once but the pieces of the last block, which it holds until
// the fetcher has said that it gave up, then sends at once. Whatever the fetcher then says must
// be true of what its cache holds: "timed out" leaves a film that is not whole with a progress
// file naming what it verified (the fetch stopped when it gave up), and a film that became whole
// is reported complete.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/HashText.h"
#include "engine/EngineTestUtil.h"
#include "engine/FilmFetchUtil.h"
#include "engine/peer/IPeerSession.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "engine/session/FileSessionTestUtil.h"
#include "support/ChildProcess.h"

namespace {

using session_test::Film;
constexpr size_t kFilmBlock = 262144;

// A seed of the whole film on ip:port, answering one fetcher's requests at once from the film
// and its block-hash table, except those for the last block, which wait for Release.
class CHoldingSeed {
 public:
  CHoldingSeed(const Film& film, uint32_t uid) : m_film(film), m_peerId(TestPeerId(uid)) {}
  ~CHoldingSeed() { Stop(); }
  bool Listen(const std::string& ip, uint16_t port) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0) return false;
    m_thread = std::thread([this] { Run(); });
    return true;
  }
  void Release() { m_bRelease.store(true); }
  // Pieces of the last block sent after the release.
  int ReleasedPieces() const { return m_nReleased.load(); }
  void Stop() {
    m_bStop.store(true);
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) close(m_listen);
    m_listen = -1;
  }

 private:
  void Run() {
    int fd = -1;
    std::vector<uint8_t> in, out;
    std::vector<PeerBlockRange> held;
    bool answered = false;
    uint8_t hash[20];
    HashFromString(m_film.hashText.c_str(), hash);
    while (!m_bStop.load()) {
      if (fd < 0) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      pollfd p{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
      poll(&p, 1, 1);
      uint8_t buf[65536];
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) break;
      if (n > 0) in.insert(in.end(), buf, buf + n);
      if (!answered && in.size() >= 68) {
        uint8_t hs[68];
        PEER_HANDSHAKE_FLAGS f;
        f.bHasHashList = true;
        BuildPeerHandshake(hs, false, f, hash, m_peerId.data());
        out.insert(out.end(), hs, hs + 68);
        AppendPeerBitfieldMsg(out, std::vector<bool>(m_film.blocks(), true));
        AppendPeerMsg(out, PEER_MSG_UNCHOKE);
        in.erase(in.begin(), in.begin() + 68);
        answered = true;
      }
      uint32_t total = 0;
      while (answered && PeekPeerFrame(in.data(), in.size(), &total) != PeerFrame::kNeedMore) {
        PeerBlockRange r;
        if (total > 4 && (in[4] == PEER_MSG_REQUEST || in[4] == PEER_MSG_EMERGENCY_REQUEST) &&
            ReadPeerRequestMsg(in.data(), total, r)) {
          if (r.block + 1 == m_film.blocks()) held.push_back(r);
          else Piece(r, out);
        }
        in.erase(in.begin(), in.begin() + total);
      }
      if (m_bRelease.load() && !held.empty()) {
        for (const PeerBlockRange& r : held) Piece(r, out);
        m_nReleased.fetch_add(static_cast<int>(held.size()));
        held.clear();
      }
      if (!out.empty()) {
        const ssize_t w = send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) out.erase(out.begin(), out.begin() + w);
        else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      }
    }
    if (fd >= 0) close(fd);
  }
  void Piece(const PeerBlockRange& r, std::vector<uint8_t>& out) const {
    const bool list = r.block >= IPeerSession::kHashBlockBase;
    const session_test::Bytes& src = list ? m_film.table : m_film.data;
    const uint64_t start =
        uint64_t(list ? r.block - IPeerSession::kHashBlockBase : r.block) * kFilmBlock + r.offset;
    if (start + r.length > src.size()) return;
    uint8_t hdr[kPieceHeaderLen];
    PutPeerPieceHeader(hdr, r.block, r.offset, r.length, 0);
    out.insert(out.end(), hdr, hdr + kPieceHeaderLen);
    out.insert(out.end(), src.begin() + static_cast<long>(start), src.begin() + static_cast<long>(start + r.length));
  }

  const Film& m_film;
  const std::vector<uint8_t> m_peerId;
  int m_listen = -1;
  std::thread m_thread;
  std::atomic<bool> m_bStop{false}, m_bRelease{false};
  std::atomic<int> m_nReleased{0};
};

TEST(FetchTimeoutTest, WhatTheFetcherSaysAtItsTimeOutIsWhatItsCacheHolds) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  TempDir dir;
  const Film film = session_test::MakeFilm(6 * kFilmBlock + 1000, 78);
  const std::string servers = "127.0.0.231", seedIp = "127.0.0.232";
  const uint16_t seedPort = 7232;
  const uint32_t seedUid = 4631;
  LoopbackDoubles doubles(servers, 9700);
  ASSERT_TRUE(doubles.Start());
  CHoldingSeed seed(film, seedUid);
  ASSERT_TRUE(seed.Listen(seedIp, seedPort));
  doubles.ListSeed(film.hashText, seedUid, seedIp, seedPort);

  const std::string link = "vxfilm://hashid=" + film.hashText + "|size=" + std::to_string(film.size()) +
                           "|name=film.bin";
  std::vector<std::string> args = FetchingPeerArgs(VEXO_PEER_BIN, servers, "127.0.0.233", seedUid + 1,
                                                   dir.file("config"), dir.file("cache"), link, 3);
  // Its standard error comes through the same pipe as its output, line by line.
  args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
  testsupport::ChildProcess fetcher;
  ASSERT_TRUE(fetcher.StartWithOutput(args, "/dev/null"));
  std::string said, line;
  bool gaveUp = false;
  for (int i = 0; i < 200 && !gaveUp; ++i) {
    line = fetcher.ReadLine(100);
    if (line.empty() && !fetcher.Running()) break;
    said += line + "\n";
    // The held pieces go the moment the fetcher says it gave up.
    if (line.find("timed out after") != std::string::npos) {
      seed.Release();
      gaveUp = true;
    }
  }
  ASSERT_TRUE(gaveUp) << "the fetcher never said it timed out:\n" << said;
  ASSERT_TRUE(fetcher.WaitExit(30000));
  const int status = fetcher.Stop();
  seed.Stop();
  doubles.Stop();

  const std::string path = dir.file("cache") + "/" + film.hashText + ".bin";
  const session_test::Bytes copy = session_test::ReadAll(path);
  const bool whole = copy == film.data;
  const bool progress = std::filesystem::exists(path + ".zrrec");
  EXPECT_EQ(status, 3) << said;
  EXPECT_FALSE(whole) << "the fetcher said it timed out, and its cache holds the whole film"
                      << (progress ? "" : " (with no progress file)") << " after " << seed.ReleasedPieces()
                      << " held pieces went out";
  EXPECT_TRUE(progress) << "what the fetch verified is not kept for the next run";
#endif
}

}  // namespace
