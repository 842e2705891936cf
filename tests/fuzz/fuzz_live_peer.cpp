// Fuzz target: a whole live peer reading what a remote sends it: the handshake, then any
// messages, delivered in chunks of varying size, with the per-second flow work and requests
// in between, on a source or a relay channel over a real store. The connection is a local
// socket pair adopted without a live thread; the bytes enter as an accepted connection's
// first data.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "live/ILiveStoreOwner.h"
#include "live/RtmpBuffers.h"
#include "live/peer/ILivePeerChannel.h"
#include "live/peer/LivePeer.h"
#include "port/PortLock.h"

namespace {

// Plays both the peer's channel and the store's owner on the calling thread. Callbacks that reach
// the peer go through a raw pointer, which the fuzz entry sets after construction and clears
// before it releases the peer, so each use here tests it for null.
class FuzzChannel : public ILivePeerChannel, public ILiveStoreOwner {
 public:
  // A source starts with generation 1000, metadata, a header and twelve 3000-byte packets; a relay
  // keeps generation 0 and an empty store, so whatever it serves must first come from the remote.
  explicit FuzzChannel(bool bSource) : store(this, CRtmpBuffers::kChannelStartId), m_bSource(bSource) {
    for (int i = 0; i < 20; ++i) hash[i] = static_cast<uint8_t>(i + 1);
    store.SetSource(bSource);
    store.SetLiveSessionInfo(80, 60, 8, 1, true, true);
    if (bSource) {
      dataID = 1000;
      const uint8_t meta[40] = {1};
      store.SetMetaData(meta, sizeof meta);
      const uint8_t header[100] = {2};
      store.SetHeaderData(header, sizeof header, true);
      std::vector<uint8_t> msg(3000, 7);
      // Packets 0, 3, 6 and 9 are written as type 3, the other eight as type 1.
      for (int i = 0; i < 12; ++i) store.WriteRtmpPacket(i % 3 ? 1 : 3, msg.data(), 3000);
      store.SetRealBitrateFromSource(100 * 1024);
    }
  }
  // Unfinished tasks still hold blocks. They go back here because the destructor body runs while
  // both the map and the store are alive.
  ~FuzzChannel() {
    for (auto& [id, task] : tasks) store.ReleaseReqBlock(&task);
  }

  const uint8_t* GetHash() const override { return hash; }
  const char* GetHashText() const override { return "FUZZCHANNELFUZZCHANNELFUZZCHANNE"; }
  bool IsMyHashID(const uint8_t* p) const override { return std::memcmp(p, hash, 20) == 0; }
  uint8_t GetOwnRole() const override { return m_bSource ? 1 : 3; }
  bool IsSourceChannel() const override { return m_bSource; }
  bool IsRelayChannel() const override { return !m_bSource; }
  uint64_t GetDataID() const override { return dataID; }
  // Only a strictly newer generation counts: 5000 replaces 0, and a second 5000 returns at once.
  // Blocks are released before their tasks are dropped, since the map entries are the only handles
  // to them kept here; then the store is emptied and the peer's index reset.
  void UpdateDataID(uint64_t id) override {
    if (id <= dataID) return;
    dataID = id;
    for (auto& [tid, task] : tasks) store.ReleaseReqBlock(&task);
    tasks.clear();
    store.Clear();
    if (peer) peer->ResetIndex();
  }
  CRtmpBuffers& GetRtmpBuffers() override { return store; }
  uint32_t GetFirstChunkSize() const override { return 128; }
  uint32_t GetChunkSize() const override { return 4096; }
  // Tops the map up to five tasks, starting after the last id held. With blocks 7 and 9 pending it
  // asks for up to three from id 10. The early return also keeps the unsigned 5 - size from
  // wrapping.
  void GetReqBlockTask() override {
    if (tasks.size() >= 5) return;
    store.GetReqBlockTask(tasks, tasks.empty() ? 0 : tasks.rbegin()->first + 1, static_cast<int>(5 - tasks.size()));
  }
  LiveReqBlockMap& GetReqBlockTasks() override { return tasks; }
  // Takes back one request for a piece. With two outstanding, the first call leaves the state
  // alone and the second makes the piece free to request again. Received pieces and zero counts
  // are left untouched, so the counter can't drop below zero.
  void ReleaseMyRequestRef(uint64_t id, uint16_t piece) override {
    auto it = tasks.find(id);
    if (it == tasks.end() || piece >= it->second.nPieceCount) return;
    _stPieceState& st = it->second.pPieceStates[piece];
    if (st.nState == kLivePieceReceived || st.nMyRequests == 0) return;
    if (--st.nMyRequests == 0) st.nState = kLivePieceNotRequested;
  }
  // Returns 1 when the piece is stored and 0 when it is refused: unknown block, index out of
  // range, too few bytes, or a piece already received. Refusing duplicates keeps nRecvCount exact;
  // counting one twice would finish a block with a hole in it.
  int WritePieceData(uint64_t id, uint16_t piece, const uint8_t* p, uint32_t n) override {
    auto it = tasks.find(id);
    if (it == tasks.end() || piece >= it->second.nPieceCount) return 0;
    _stREQ_BLOCK_INFO& task = it->second;
    // The last piece may be shorter than the rest. Bytes beyond the expected size are ignored, so
    // the copy stays within the piece's slot.
    const uint32_t size = piece + 1u == task.nPieceCount ? task.nLastPieceSize : store.GetPieceSize();
    if (n < size || task.pPieceStates[piece].nState == kLivePieceReceived) return 0;
    std::memcpy(task.pBlock->Data() + static_cast<size_t>(piece) * store.GetPieceSize(), p, size);
    task.pPieceStates[piece].nState = kLivePieceReceived;
    if (++task.nRecvCount == task.nPieceCount) {
      // The task is moved out first because erase destroys the entry that the reference names. The
      // id has then left the map before the store files the block.
      _stREQ_BLOCK_INFO done = std::move(task);
      tasks.erase(it);
      store.FinishReqBlock(id, &done);
    }
    return 1;
  }
  bool IsFullConnections(int) const override { return false; }
  // Closes and detaches but doesn't free: the fuzz entry still holds the pointer, reads its state
  // and releases it. The state test makes a second call do nothing.
  void DestroyPeerDelay(CLivePeer* p) override {
    if (p->GetState() >= kLivePeerDestroyPending) return;
    p->CloseSockets();
    p->ApartConnection();
    p->SetState(kLivePeerDestroyPending);
  }
  void AddRetryPeer(const uint8_t*, int, uint32_t, uint32_t, uint16_t, uint16_t) override {}
  void OnResServerPeerGone() override {}
  void AddBytesUploaded(uint32_t, bool) override {}
  bool PostLiveSessionThreadMessage(uint32_t, intptr_t, intptr_t) override { return false; }
  uint64_t GetLiveTick() const override { return tick; }
  uint32_t GetLiveTime() const override { return static_cast<uint32_t>(tick / 1000); }
  bool IsRunning() const override { return true; }
  void BroadcastHave(uint64_t id, uint32_t n, bool key) override {
    if (peer) peer->Send_Have(id, n, key);
  }
  void BroadcastBitField() override {}
  void CheckRtmpSerClient() override {}

  uint8_t hash[20];
  uint64_t dataID = 0;
  // Time is simulated in milliseconds and moves only when the fuzz loop adds to it, so an input
  // does not depend on the real clock.
  uint64_t tick = 100000;
  CRtmpBuffers store;
  LiveReqBlockMap tasks;
  CLivePeer* peer = nullptr;

 private:
  bool m_bSource;
};

void Put32BE(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Discards what the peer has sent, so its writes don't fill the socket buffer. MSG_DONTWAIT ends
// the loop once nothing is queued.
void Drain(int fd) {
  uint8_t buf[65536];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

// The first byte switches features: 1 source, 2 valid handshake, 4 a message after that handshake,
// 8 clock and flow work, 0x40 a preset peer id and address, 0x80 piece requests. Bits 0x30 fill a
// handshake byte. The second byte sets the chunk size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const uint8_t chunkSeed = data[1];
  data += 2;
  size -= 2;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  CPortLock packetLock, secondLock;
  FuzzChannel channel((flags & 1) != 0);
  auto* peer = new CLivePeer(&channel, &packetLock, &secondLock);
  channel.peer = peer;
  if (flags & 0x40) {
    uint8_t id[20] = {'-', 'V', 'X', 1, 2, 3, 4};
    peer->SetPeerId(id);
    peer->SetIpPortInfo(1, 0x01020304, 5000, 0, 0);
  }
  // This end goes to the peer; only fds[1] is closed here.
  peer->AttachMainSocket(fds[0]);

  std::vector<uint8_t> stream;
  if (flags & 2) {
    // A well-formed handshake for this channel first.
    uint8_t h[80] = {};
    const uint32_t magic = CLivePeer::kHandshakeMagic, tag = CLivePeer::kHandshakeTag;
    std::memcpy(h, &magic, 4);
    std::memcpy(h + 4, &tag, 4);
    h[8] = 1;
    h[33] = static_cast<uint8_t>(flags >> 4 & 3);
    std::memcpy(h + 40, channel.hash, 20);
    stream.insert(stream.end(), h, h + 80);
    if (flags & 4) {
      // The generation: the source's own, or a newer one a relay follows.
      const uint64_t gen = channel.dataID ? channel.dataID : 5000;
      // The length counts what follows: 1 type byte, 8 generation bytes and 8 size bytes make 17.
      Put32BE(stream, 17);
      stream.push_back(1);
      const uint8_t* g = reinterpret_cast<const uint8_t*>(&gen);
      stream.insert(stream.end(), g, g + 8);
      const uint8_t sizes[8] = {8, 0, 1, 0, 0, 0, 0, 0};
      stream.insert(stream.end(), sizes, sizes + 8);
    }
  }
  stream.insert(stream.end(), data, data + size);

  // Gives 1 to 97: seed 96 yields 97 and seed 97 yields 1. Without the + 1, a multiple of 97 would
  // never advance the loop.
  const size_t chunk = static_cast<size_t>(chunkSeed % 97) + 1;
  for (size_t off = 0; off < stream.size() && peer->GetState() < kLivePeerDestroyPending; off += chunk) {
    const size_t n = std::min(chunk, stream.size() - off);
    peer->AttachInitData(stream.data() + off, static_cast<int>(n));
    Drain(fds[1]);
    if (flags & 8) {
      channel.tick += 1000;
      peer->GetAvgBpsIn();
      peer->GetAvgBpsOut();
      peer->UpdateFlow();
    }
    if (flags & 0x80) peer->RequestPiecesWrapper(2);
  }
  // A peer already marked for destruction was detached in DestroyPeerDelay, so only a live one is
  // wound down here.
  if (peer->GetState() < kLivePeerDestroyPending) {
    peer->ClearRequestingPieces();
    peer->ApartConnection();
  }
  // Cleared before the release so that no channel callback can reach a peer being destroyed.
  channel.peer = nullptr;
  peer->Release();
  close(fds[1]);
  return 0;
}
