// Test doubles for the peer layer: a film session in memory (IPeerSession), a thread that
// counts the TCP throttle's grants, a recording negotiation port, socket pairs and a raw remote
// end that writes and reads peer messages, and the transport's datagram pump.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "crypto/CRC32.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/ThreadPayload.h"
#include "engine/peer/IPeerSession.h"
#include "engine/peer/NegotiationMgrEx.h"
#include "engine/peer/Person.h"
#include "engine/peer/ZrUdxMgrSink.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortLoopThread.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

// A film of nBlocks blocks whose states the test sets; pieces "read" for upload are a pattern.
class CFakePeerSession : public IPeerSession {
 public:
  // With size left at 0 the film is nBlocks full blocks of 262144 bytes. An explicit size must end
  // inside the last block, since GetBlockSize subtracts each block's start from it unsigned: 3
  // blocks and 600000 bytes leave 600000 - 524288 = 75712 for block 2. Each block gets 64 piece
  // slots, 262144 / 4096, even a short last one.
  explicit CFakePeerSession(uint32_t nBlocks, uint64_t size = 0)
      : m_nBlocks(nBlocks),
        m_u64Size(size ? size : static_cast<uint64_t>(nBlocks) * 262144),
        m_blocks(nBlocks, kBlockMissing),
        m_pieces(nBlocks, std::vector<uint8_t>(64, kPieceMissing)) {
    std::memset(m_hash, 0x5A, sizeof m_hash);
  }

  // Every block complete (a seed).
  void CompleteAll() {
    for (uint32_t b = 0; b < m_nBlocks; ++b) SetBlockAndPieceState(b, kBlockComplete);
  }

  const uint8_t* GetInfoHash() const override { return m_hash; }
  const char* GetHashText() const override { return "FAKEFILMHASHTEXTFAKEFILMHASHTEXT"; }
  int GetState() const override { return m_nState; }
  bool IsRunning() const override { return m_nState >= 2 && m_nState <= 7; }
  bool IsPaused() const override { return m_bPaused; }
  bool HasSink() const override { return true; }
  bool IsStopping() const override { return m_nState >= 8; }
  // Looks at block states only, so pieces set one by one through SetPieceState do not make the
  // film complete. A film of zero blocks counts as complete.
  bool IsFileComplete() const override {
    for (uint8_t s : m_blocks)
      if (s != kBlockComplete) return false;
    return true;
  }
  bool IsFinished() const override { return m_bFinished; }
  bool IsBlockHashOK() const override { return true; }
  void ReportStatus(const char* p) override { m_vecStatus.push_back(p); }
  void Announce(bool) override { ++m_nAnnounces; }
  uint32_t GetNumBlocks() const override { return m_nBlocks; }
  uint32_t GetHashBlockNum() const override { return 1; }
  // The hash block has a number outside the film's own range, so it is accepted separately here
  // and answered first in GetNumPieces and GetBlockSize.
  bool IsBlockNumber(uint32_t n) const override { return n < m_nBlocks || n == kHashBlockBase; }
  uint32_t GetNumPieces(uint32_t n) const override {
    if (n == kHashBlockBase) return 1;
    const uint32_t size = GetBlockSize(n);
    // Rounds up so that a short tail still counts as a piece: 10000 bytes give 14095 / 4096 = 3
    // pieces.
    return (size + 4095) / 4096;
  }
  uint32_t GetBlockSize(uint32_t n) const override {
    // Twenty bytes per film block. GetNumPieces reports one piece for it, which holds while the
    // film has at most 204 blocks (4080 bytes).
    if (n == kHashBlockBase) return m_nBlocks * 20;
    if (n >= m_nBlocks) return 0;
    // Widened before multiplying, because from block 16384 on the start no longer fits in 32 bits.
    const uint64_t start = static_cast<uint64_t>(n) * 262144;
    const uint64_t left = m_u64Size - start;
    return left < 262144 ? static_cast<uint32_t>(left) : 262144;
  }
  uint32_t GetPieceSize(uint32_t n, uint32_t p) const override {
    const uint32_t size = GetBlockSize(n);
    const uint32_t start = p * 4096;
    // Must come before the subtraction below, which is unsigned and would wrap. In a 10000-byte
    // block piece 2 starts at 8192 and has 1808 bytes, while piece 3 would start at 12288 and gets
    // 0.
    if (start >= size) return 0;
    return size - start < 4096 ? size - start : 4096;
  }
  uint64_t GetFileSize() const override { return m_u64Size; }
  uint8_t GetBlockState(uint32_t n) const override {
    // A number outside the film, the hash block's included, reads as complete; GetPieceState
    // likewise answers present for it.
    return n < m_nBlocks ? m_blocks[n] : static_cast<uint8_t>(kBlockComplete);
  }
  bool IsBlockMarkedBad(uint32_t) const override { return false; }
  uint8_t GetPieceState(uint32_t n, uint32_t p) const override {
    return n < m_nBlocks && p < 64 ? m_pieces[n][p] : static_cast<uint8_t>(kPiecePresent);
  }
  void SetBlockState(uint32_t n, uint8_t s) override {
    if (n < m_nBlocks) m_blocks[n] = s;
  }
  void SetPieceState(uint32_t n, uint32_t p, uint8_t s) override {
    // The block's own state stays as it was, even when this was its last missing piece. A test
    // that needs the two to agree calls SetBlockAndPieceState.
    if (n < m_nBlocks && p < 64) m_pieces[n][p] = s;
  }
  void SetBlockAndPieceState(uint32_t n, uint8_t s) override {
    if (n >= m_nBlocks) return;
    m_blocks[n] = s;
    // Any state other than kBlockComplete clears all the pieces, so partial progress has to be set
    // afterwards, piece by piece.
    for (auto& p : m_pieces[n]) p = s == kBlockComplete ? kPiecePresent : kPieceMissing;
  }
  uint8_t CheckBlockState(uint32_t n) override { return GetBlockState(n); }
  uint32_t AddPieceRequestNum(uint32_t n, uint32_t p, uint32_t queued) override {
    // A later request for the same piece overwrites the due tick. With 3 already queued it falls
    // 600 ms from now.
    if (m_bDueTicks) m_mapDue[Key(n, p)] = GetTickCount() + 200 * queued;
    return ++m_mapReq[Key(n, p)];
  }
  // Returns how many requests remain. A piece without an entry gives 0 instead of wrapping below
  // zero, and the entry goes when its count reaches 0. The due tick stays in m_mapDue, so
  // GetPieceRequestNum can still report it beside a count of 0.
  uint32_t DelPieceRequestNum(uint32_t n, uint32_t p) override {
    auto it = m_mapReq.find(Key(n, p));
    if (it == m_mapReq.end()) return 0;
    if (--it->second == 0) {
      m_mapReq.erase(it);
      return 0;
    }
    return it->second;
  }
  uint32_t GetPieceRequestNum(uint32_t n, uint32_t p, uint32_t& due) const override {
    auto d = m_mapDue.find(Key(n, p));
    due = m_bDueTicks && d != m_mapDue.end() ? d->second : 0;
    auto it = m_mapReq.find(Key(n, p));
    return it == m_mapReq.end() ? 0 : it->second;
  }
  void CacheBlock(uint32_t) override {}
  void AddBlockFame(uint32_t) override {}
  void RemoveBlockFame(uint32_t) override {}
  void ReRankRarity() override {}
  // Every arrival is counted, dropped ones too. The data is ignored: only a length equal to the
  // piece's exact size marks it present, so the short last piece must come with its short length.
  // A repeated piece is stored again, and the block's state is left for the test to change.
  PieceResult OnPieceArrived(CPerson*, uint32_t n, uint32_t off, const uint8_t*, uint32_t len) override {
    ++m_nPiecesArrived;
    const uint32_t p = off / 4096;
    if (len != GetPieceSize(n, p)) return kPieceDropped;
    SetPieceState(n, p, kPiecePresent);
    return kPieceStored;
  }
  bool ReadPieceFromCache(uint8_t* buf, uint32_t n, uint32_t off, uint32_t len, CPerson*, uint32_t* crc) override {
    if (n < m_nBlocks && m_blocks[n] != kBlockComplete) return false;
    // Each byte is the low byte of block + offset + index, so a receiver can recompute it. Block 3
    // at offset 8192 starts at 8195, which is 0x2003, and so yields 3, 4, 5 and on.
    for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(n + off + i);
    if (crc) *crc = CCRC32::Compute(buf, len);
    return true;
  }
  void ReleaseReadBlockCache(uint32_t, CPerson*) override {}
  void OnBadBlockCheck(uint32_t) override {}
  void ResetBlock(uint32_t n) override { SetBlockAndPieceState(n, kBlockMissing); }
  void OnBlockWithdrawn(uint32_t n) override { m_vecWithdrawn.push_back(n); }
  bool IsBlockUnservable(uint32_t n) const override { return m_setUnservable.count(n) != 0; }
  uint32_t GetPlayBlock() const override { return m_nPlayBlock; }
  uint32_t GetPlayPiece() const override { return 0; }
  // Counts the unbroken run of complete blocks from the play block and stops at the first gap.
  // With play block 2, blocks 2 and 3 complete and 4 missing, the answer is 2, whatever follows.
  uint32_t GetCompleteFromPlay() const override {
    uint32_t c = 0;
    while (m_nPlayBlock + c < m_nBlocks && m_blocks[m_nPlayBlock + c] == kBlockComplete) ++c;
    return c;
  }
  bool IsEmergentBlock(uint32_t n) const override { return n >= m_nPlayBlock && n <= m_nPlayBlock + 2; }
  uint64_t GetIndexOffset() const override { return 0; }
  uint32_t GetIndexBlock() const override { return 0; }
  uint32_t GetIndexPiece() const override { return 0; }
  bool IsIndexComplete() const override { return true; }
  bool IsIndexBlocksComplete() const override { return true; }
  bool IsCanRequestNewBlocks() const override { return true; }
  bool IsStreaming() const override { return m_bStreaming; }
  uint32_t GetByteRate() const override { return 1u << 30; }
  void AddBytesUploaded(uint64_t n, bool) override { m_u64Uploaded += n; }
  void AddBytesDownloaded(uint64_t, bool) override {}
  int64_t GetModifyTime() const override { return m_llModifyTime; }
  void SetModifyTime(int64_t t) override { m_llModifyTime = t; }
  int64_t m_llModifyTime = 0;
  // The value is used directly as an index into three counters, so it must lie between 0 and 2.
  void ReportFilmMismatch(uint32_t, FilmMismatch how) override { ++m_nMismatches[how]; }
  int m_nMismatches[3] = {0, 0, 0};  // by FilmMismatch

  uint8_t m_hash[20];
  uint32_t m_nBlocks;
  uint64_t m_u64Size;
  std::vector<uint8_t> m_blocks;
  std::vector<std::vector<uint8_t>> m_pieces;
  std::map<uint64_t, uint32_t> m_mapReq;
  // With due ticks on, a request is due 200 ms later for each one its peer already had in
  // flight, as the film's map keeps them; off, every request counts as due long ago.
  bool m_bDueTicks = false;
  std::map<uint64_t, uint32_t> m_mapDue;
  std::vector<std::string> m_vecStatus;
  // 6 lies in the range 2 to 7 that IsRunning accepts. Setting 8 or more turns IsRunning off and
  // IsStopping on together.
  int m_nState = 6;
  bool m_bPaused = false;
  std::vector<uint32_t> m_vecWithdrawn;
  std::set<uint32_t> m_setUnservable;
  bool m_bFinished = false;
  bool m_bStreaming = true;
  uint32_t m_nPlayBlock = 0;
  int m_nAnnounces = 0;
  int m_nPiecesArrived = 0;
  uint64_t m_u64Uploaded = 0;

 private:
  // The block fills the upper 32 bits and the piece the lower, so two pairs never share a key: (1,
  // 2) gives 0x100000002. The cast comes first because a 32-bit value cannot be shifted by 32.
  static uint64_t Key(uint32_t n, uint32_t p) { return (static_cast<uint64_t>(n) << 32) | p; }
};

// A connected pair of stream sockets; [0] for the object under test, [1] for the test.
// A film-session thread that takes the throttle's grants (message 2084) and negotiation
// requests (1825) and counts them.
class CGrantThread : public CPortLoopThread {
 public:
  // Member initialisers run before this body, so both counters are 0 before the thread can deliver
  // a message.
  CGrantThread() : CPortLoopThread(5, false) { CreateThread(); }
  // The base class sees each message first, and a negative result from it ends the handling with
  // nothing counted. A grant counts only when TakeOwnedMsg yields its payload, so DropOwnedMsg has
  // to come after it.
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortLoopThread::OnThreadMsg(msg);
    if (r < 0) return r;
    if (msg.nMsgID == FSM_MSG_TCP_SYN_CONNECT && TakeOwnedMsg<TRefPayload<CPerson>>(msg)) ++m_nGrants;
    if (msg.nMsgID == FSM_MSG_DOWNLOAD_REQ) ++m_nRequests;
    DropOwnedMsg(msg);
    return r;
  }
  // Atomic, because OnThreadMsg increments the counters on this thread while a test may read them
  // from its own.
  std::atomic<int> m_nGrants{0};
  std::atomic<int> m_nRequests{0};
};

// Records what would leave through the tracker.
class CRecordingPort : public INegotiationPort {
 public:
  struct Sent {
    int kind;
    uint32_t uid;
    int nat;
    uint32_t ip;
    uint16_t port;
    std::vector<uint8_t> body;
    // Cuts off the last byte, whatever it is, so it suits bodies that end in a terminator: four
    // bytes "abc" and a zero give "abc". An empty body gives an empty string.
    std::string Text() const { return std::string(body.begin(), body.end() - (body.empty() ? 0 : 1)); }
  };
  bool SendMsg2Peer(int kind, const uint8_t*, uint32_t uid, int nat, uint32_t ip, uint16_t port, const uint8_t* body,
                    int len) override {
    std::lock_guard<std::mutex> g(m_mu);
    // The body is copied, so a record stays valid after the caller's buffer is gone.
    m_sent.push_back({kind, uid, nat, ip, port, std::vector<uint8_t>(body, body + len)});
    return true;
  }
  bool IsRelayEnabled() override { return m_bRelay; }
  bool HasTrackerSession() override { return m_bSession; }
  // Swapping under the lock hands over the records and empties the list in one step, so each
  // record is returned by one call only and the next call sees just what came since.
  std::vector<Sent> Take() {
    std::lock_guard<std::mutex> g(m_mu);
    std::vector<Sent> v;
    v.swap(m_sent);
    return v;
  }
  bool m_bRelay = true, m_bSession = true;

 private:
  std::mutex m_mu;
  std::vector<Sent> m_sent;
};

// The destructor closes only fd[1]. Whoever is given fd[0] must close it, and the struct must not
// be copied, or two destructors would close the same descriptor.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) fd[0] = fd[1] = -1;
    // Only the test's end is non-blocking. ReadAll depends on it: recv then fails once the queue
    // is empty instead of waiting for more.
    fcntl(fd[1], F_SETFL, fcntl(fd[1], F_GETFL) | O_NONBLOCK);
  }
  ~SocketPair() {
    if (fd[1] >= 0) close(fd[1]);
  }
  // Writes everything (the socket is big enough for the tests' messages).
  void Write(const std::vector<uint8_t>& v) const { WriteRaw(v.data(), v.size()); }
  void WriteRaw(const void* p, size_t n) const {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed far end
      // into an error return, where SIGPIPE would end the whole test process.
      const ssize_t w = ::send(fd[1], b, n, MSG_NOSIGNAL);
      if (w <= 0) return;
      b += w;
      n -= static_cast<size_t>(w);
    }
  }
  // Reads whatever the object under test sent so far.
  std::vector<uint8_t> ReadAll() const {
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd[1], buf, sizeof buf, 0);
      // An empty queue and a closed far end both stop the loop, so the result alone does not tell
      // them apart.
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
};

// A peer id of this engine's family for user uid (version 1, reliable UDP advertised).
inline std::vector<uint8_t> TestPeerId(uint32_t uid) {
  std::vector<uint8_t> id(20, 0);
  id[0] = 'v';
  id[1] = 'f';
  id[2] = '-';
  PutLE32(id.data() + 3, uid);
  PutLE32(id.data() + 7, 0x01000000);
  // Bit 7 of byte 15. The uid and version before it are little-endian, at bytes 3 and 7.
  id[15] = 0x80;
  return id;
}

// The ids of the whole messages in a byte stream (after an optional 68-byte handshake).
inline std::vector<uint8_t> MessageIds(const std::vector<uint8_t>& v, size_t from = 0) {
  std::vector<uint8_t> ids;
  size_t i = from;
  while (i + 4 <= v.size()) {
    const uint32_t len = GetBE32(v.data() + i);
    // A message cut off at the end of the stream is left out. The bytes 00000001 01, 00000000,
    // 00000005 04 give just {1}: the second message is a keep-alive without an id byte, and the
    // third lacks its four payload bytes.
    if (i + 4 + len > v.size()) break;
    if (len > 0) ids.push_back(v[i + 4]);
    i += 4 + len;
  }
  return ids;
}

// As the engine's UDP receive thread: reads the shared datagram socket fd and hands every
// datagram to the transport sink until stopFd (an eventfd) becomes readable.
inline void PumpUdpToTransport(int fd, int stopFd, CZrUdxMgrSink& sink) {
  stZRS_UDP_PACKET rec;
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // The stop descriptor is checked before the datagram is read, so when both are ready the pump
    // returns and leaves the datagram in the socket. A failing poll ends it too.
    if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
    // One record serves every datagram, so it is set up anew each time, and the sink may use it
    // only until OnUdxRecv returns.
    Init_ZRS_UDP_PACKET(&rec, 2);
    socklen_t al = sizeof rec.addr;
    const ssize_t n = recvfrom(fd, rec.pData, kZrsUdpMaxRead, 0, reinterpret_cast<sockaddr*>(&rec.addr), &al);
    if (n <= 0) continue;
    rec.nLen = static_cast<int32_t>(n);
    stZRS_UDP_PACKET* batch[1] = {&rec};
    sink.OnUdxRecv(batch, 1);
  }
}
