// The live stream store: settings and their limits, cutting a source's messages into blocks,
// the window and its trimming, reads for the player and for peers, availability lists both
// ways, fetch tasks of a relay store, and the notifications to the owning channel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "live/ILiveStoreOwner.h"
#include "live/RtmpBuffers.h"

namespace {

using Bytes = std::vector<uint8_t>;

class OwnerDouble : public ILiveStoreOwner {
 public:
  struct Have {
    uint64_t id;
    uint32_t len;
    bool key;
  };
  void BroadcastHave(uint64_t id, uint32_t len, bool key) override { haves.push_back({id, len, key}); }
  void BroadcastBitField() override { ++bitFields; }
  void CheckRtmpSerClient() override { ++headerChecks; }
  uint32_t GetLiveTime() const override { return now; }
  void OnStoreDataReady() override { ++dataReady; }
  std::vector<Have> haves;
  int bitFields = 0, headerChecks = 0, dataReady = 0;
  uint32_t now = 1000;
};

void Write(CRtmpBuffers& s, uint32_t len, uint32_t flags = kLivePacketVideo) {
  static const Bytes message(256 * 1024, 0x27);
  s.WriteRtmpPacket(flags, message.data(), len);
}

struct Entry {
  uint32_t len;
  bool key, have;
};
Bytes Entries(const std::vector<Entry>& es) {
  Bytes b;
  for (const auto& e : es) {
    b.push_back(static_cast<uint8_t>(e.len));
    b.push_back(static_cast<uint8_t>(e.len >> 8));
    b.push_back(static_cast<uint8_t>(((e.len >> 16) & 0x3F) | (e.key ? 0x40 : 0) | (e.have ? 0x80 : 0)));
  }
  return b;
}
Entry EntryAt(const Bytes& b, size_t i) {
  const uint8_t* p = b.data() + 3 * i;
  return {static_cast<uint32_t>(p[0] | p[1] << 8 | (p[2] & 0x3F) << 16), (p[2] & 0x40) != 0, (p[2] & 0x80) != 0};
}

stLiveBitField Head(uint64_t start, uint16_t bitrate = 80, uint16_t seconds = 300) {
  stLiveBitField h{};
  h.dwFirstChunkSize = 4096;
  h.dwChunkSize = 8192;
  h.wAvgBitrateKB = bitrate;
  h.wMaxBufSeconds = seconds;
  h.llStartID = start;
  return h;
}

class SourceStore : public ::testing::Test {
 protected:
  SourceStore() : store(&owner, CRtmpBuffers::kChannelStartId) { store.SetSource(true); }
  // Fills n blocks of 128 KB: four 32 KB messages each; every keyEvery-th block gets a key
  // frame in its second message (0: none).
  void FillBlocks(int n, int keyEvery = 0) {
    for (int b = 0; b < n; ++b) {
      for (int m = 0; m < 4; ++m) {
        const bool key = keyEvery && b % keyEvery == 0 && m == 1;
        Write(store, 32 * 1024, key ? kLivePacketVideoKeyFrame : kLivePacketVideo);
      }
    }
    Write(store, 32 * 1024);  // cuts the last full block
  }
  OwnerDouble owner;
  CRtmpBuffers store;
};

TEST(RtmpBuffersSettings, DefaultsAndLimits) {
  OwnerDouble owner;
  CRtmpBuffers s(&owner, CRtmpBuffers::kChannelStartId);
  EXPECT_EQ(192u, s.GetKeepCount());
  EXPECT_EQ(10u, s.GetMarginCount());
  EXPECT_EQ(202u, s.GetWindowLimit());
  EXPECT_EQ(128u * 1024, s.GetBlockSize());
  EXPECT_EQ(4096u, s.GetPieceSize());
  EXPECT_EQ(5000u, s.GetBaseId());
  EXPECT_EQ(80u, s.GetAvgBitRateKBSize());

  EXPECT_EQ(1, s.SetLiveSessionInfo(10, 300, 128, 4, false, true));
  EXPECT_EQ(30u, s.GetAvgBitRateKBSize());
  EXPECT_EQ(30u * 300 / 128 + 5, s.GetKeepCount());

  // Sizes that would divide by zero, allocate absurdly or make unannounceable blocks are
  // refused; the other settings are still taken.
  struct Case {
    int blockKB, pieceKB;
  };
  const Case refused[] = {{0, 4}, {128, 0}, {-1, 4}, {4096, 4}, {1 << 20, 4}, {128, 65}, {4, 8}};
  for (const auto& c : refused) {
    EXPECT_EQ(0, s.SetLiveSessionInfo(100, 60, c.blockKB, c.pieceKB, false, true)) << c.blockKB << "/" << c.pieceKB;
    EXPECT_EQ(128u, s.GetAvgBlockKBSize());
    EXPECT_EQ(4u, s.GetPieceKBSize());
    EXPECT_EQ(100u, s.GetAvgBitRateKBSize());
  }
  EXPECT_EQ(1, s.SetLiveSessionInfo(100, 60, 4095, 64, false, true));
  EXPECT_EQ(4095u * 1024, s.GetBlockSize());
  EXPECT_EQ(64u * 1024, s.GetPieceSize());

  // A huge bitrate and buffer: the window stays within what a list carries and 512 MiB.
  s.SetLiveSessionInfo(0xFFFF, 0xFFFF, 1, 1, false, true);
  EXPECT_EQ(CRtmpBuffers::kMaxKeepCount, s.GetKeepCount());
  EXPECT_LE(s.GetWindowLimit(), CRtmpBuffers::kMaxKeepCount + CRtmpBuffers::kMaxMarginCount);
  s.SetLiveSessionInfo(0xFFFF, 0xFFFF, 4095, 4, false, true);
  EXPECT_LE(static_cast<uint64_t>(s.GetWindowLimit()) * s.GetBlockSize(), CRtmpBuffers::kMaxWindowBytes);
  EXPECT_GE(s.GetKeepCount(), 5u);
}

TEST(RtmpBuffersSettings, StartIdsStayClearOfTheReservedIds) {
  CRtmpBuffers fixed(nullptr, 5000);
  EXPECT_EQ(5000u, fixed.GetBaseId());
  EXPECT_EQ(5000u, fixed.GetWriteId());
  for (int i = 0; i < 20000; ++i) {
    CRtmpBuffers s(nullptr, i % 2 ? 3 : 0);  // a start below 6 keeps the random one
    ASSERT_GE(s.GetBaseId(), CRtmpBuffers::kFirstDataBlockId);
    ASSERT_LT(s.GetBaseId(), CRtmpBuffers::kStartIdRange);
    if (i % 1000 == 0) {
      s.Clear();
      ASSERT_GE(s.GetWriteId(), CRtmpBuffers::kFirstDataBlockId);
    }
  }
}

TEST_F(SourceStore, CutsMessagesIntoBlocks) {
  EXPECT_FALSE(store.IsHeaderReady());
  Write(store, 40 * 1024, kLivePacketAudio);  // bit 2 clear: no key frame
  EXPECT_TRUE(store.IsHeaderReady());
  EXPECT_TRUE(store.IsMetaDataReady());
  Write(store, 40 * 1024, kLivePacketVideoKeyFrame);
  Write(store, 40 * 1024, kLivePacketVideo);
  EXPECT_TRUE(owner.haves.empty());  // the block being filled is not filed yet
  Write(store, 40 * 1024);
  ASSERT_EQ(1u, owner.haves.size());
  EXPECT_EQ(5000u, owner.haves[0].id);
  EXPECT_EQ(120u * 1024, owner.haves[0].len);
  EXPECT_TRUE(owner.haves[0].key);
  const CLiveBlock* b = store.FindCompleteBlock(5000);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(3, b->MessageCount());

  // 200 KB closes the current block and gets a block of its own.
  Write(store, 200 * 1024, kLivePacketAggregate);
  Write(store, 10);
  ASSERT_EQ(3u, owner.haves.size());
  EXPECT_EQ(5001u, owner.haves[1].id);
  EXPECT_EQ(40u * 1024, owner.haves[1].len);
  EXPECT_FALSE(owner.haves[1].key);
  EXPECT_EQ(5002u, owner.haves[2].id);
  EXPECT_EQ(200u * 1024, owner.haves[2].len);
  EXPECT_EQ(200u * 1024, store.FindCompleteBlock(5002)->Capacity());
  EXPECT_EQ(1, store.FindCompleteBlock(5002)->MessageCount());

  // A message no availability entry could announce is dropped.
  const Bytes huge(CRtmpBuffers::kMaxBlockLen + 1, 1);
  store.WriteRtmpPacket(kLivePacketVideo, huge.data(), static_cast<uint32_t>(huge.size()));
  Write(store, 128 * 1024);
  EXPECT_EQ(4u, owner.haves.size());
  EXPECT_EQ(10u, owner.haves[3].len);
}

// A player takes a block as its messages arrive: the block being filled is read in place, its
// bytes stay where they are when it is cut, and every append tells the owner.
TEST_F(SourceStore, BlockBeingFilledIsReadAsItGrows) {
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(0, store.ReadFillingBlock(5000, p, n));  // nothing appended yet
  Bytes first(1000), second(2000);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(i * 7);
  store.WriteRtmpPacket(kLivePacketVideoKeyFrame, first.data(), static_cast<uint32_t>(first.size()));
  EXPECT_EQ(1, owner.dataReady);
  ASSERT_EQ(1, store.ReadFillingBlock(5000, p, n));
  EXPECT_EQ(1000u, n);
  EXPECT_EQ(0, std::memcmp(p, first.data(), n));
  const uint8_t* at = p;
  store.WriteRtmpPacket(kLivePacketVideo, second.data(), static_cast<uint32_t>(second.size()));
  EXPECT_EQ(2, owner.dataReady);
  ASSERT_EQ(1, store.ReadFillingBlock(5000, p, n));
  EXPECT_EQ(at, p);  // grown in place
  EXPECT_EQ(3000u, n);
  EXPECT_EQ(0, std::memcmp(p + 1000, second.data(), 2000));
  // Only the block being filled, and not as a complete block.
  EXPECT_EQ(0, store.ReadFillingBlock(4999, p, n));
  EXPECT_EQ(0, store.ReadFillingBlock(5001, p, n));
  uint64_t id = 5000;
  EXPECT_EQ(0, store.ReadBlockData(id, p, n));

  // Cut: the complete block holds the same bytes; the next block is the one being filled.
  Write(store, 128 * 1024);
  id = 5000;
  ASSERT_EQ(1, store.ReadBlockData(id, p, n));
  EXPECT_EQ(at, p);
  EXPECT_EQ(3000u, n);
  ASSERT_EQ(1, store.ReadFillingBlock(5001, p, n));
  EXPECT_EQ(128u * 1024, n);
  EXPECT_EQ(0, store.ReadFillingBlock(5000, p, n));

  // A relay store has no block being filled (its blocks come whole from peers).
  CRtmpBuffers relay(&owner, 5000);
  EXPECT_EQ(0, relay.ReadFillingBlock(relay.GetWriteId(), p, n));
  // Header and metadata changes tell the owner too.
  const int before = owner.dataReady;
  store.SetHeaderData(first.data(), 10, false);
  store.SetMetaData(first.data(), 10);
  EXPECT_EQ(before + 2, owner.dataReady);
}

TEST_F(SourceStore, RelayStoreTakesNoMessages) {
  CRtmpBuffers relay(&owner, 5000);
  Write(relay, 100);
  Write(relay, 128 * 1024);
  EXPECT_FALSE(relay.IsHeaderReady());
  EXPECT_EQ(0u, relay.GetCompleteCount());
}

TEST_F(SourceStore, HoldsItsWindowAndRecyclesBuffers) {
  for (int b = 0; b < 400; ++b) {
    for (int m = 0; m < 4; ++m) Write(store, 32 * 1024);
    ASSERT_LE(store.GetCompleteCount(), 202u);
    ASSERT_LE(store.GetSpareBlockCount(), 20u);
  }
  EXPECT_EQ(202u, store.GetCompleteCount());
  uint64_t lo = 0, hi = 0;
  ASSERT_TRUE(store.GetCompleteRange(lo, hi));
  EXPECT_EQ(store.GetBaseId(), lo);
  EXPECT_EQ(lo + 201, hi);
  EXPECT_EQ(5000u + 399 - 202, lo);  // 399 blocks filed, the newest 202 kept
}

TEST_F(SourceStore, PlayerStartsInTheKeepWindowAtAKeyFrame) {
  FillBlocks(202, 7);
  ASSERT_EQ(202u, store.GetCompleteCount());
  const uint64_t base = store.GetBaseId();
  uint64_t id = 0;
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(1, store.ReadBlockData(id, p, n));
  // base + 10 is the start of the newest 192 blocks; key frames sit in every 7th block.
  uint64_t want = base + 10;
  while (!store.FindCompleteBlock(want)->IsKeyFrame()) ++want;
  EXPECT_EQ(want, id);
  EXPECT_EQ(128u * 1024, n);
  EXPECT_EQ(store.FindCompleteBlock(id)->Data(), p);

  // In the window: the block asked for; past the newest: nothing yet.
  uint64_t at = base + 3;
  ASSERT_EQ(1, store.ReadBlockData(at, p, n));
  EXPECT_EQ(base + 3, at);
  uint64_t next = base + 202;
  EXPECT_EQ(0, store.ReadBlockData(next, p, n));
  EXPECT_EQ(base + 202, next);
}

TEST_F(SourceStore, PlayerWithoutKeyFramesStartsAtTheKeepWindow) {
  FillBlocks(202, 0);
  const uint64_t base = store.GetBaseId();
  uint64_t id = 0;
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(1, store.ReadBlockData(id, p, n));
  EXPECT_EQ(base + 10, id);
  // A small store: from the base, moved to its first key frame block.
  CRtmpBuffers small(&owner, 5000);
  small.SetSource(true);
  for (int b = 0; b < 5; ++b) {
    for (int m = 0; m < 4; ++m) Write(small, 32 * 1024, b == 2 && m == 3 ? kLivePacketVideoKeyFrame : kLivePacketVideo);
  }
  Write(small, 32 * 1024);
  uint64_t from = 0;
  EXPECT_EQ(1, small.ReadBlockData(from, p, n));
  EXPECT_EQ(5002u, from);
}

TEST_F(SourceStore, PiecesForPeers) {
  const uint8_t* p = nullptr;
  EXPECT_EQ(0u, store.ReadPieceData(p, CRtmpBuffers::kMetaDataBlockId, 0));  // metadata not ready
  _stMetaData md{};
  md.audiosamplerate = 44100;
  md.width = 320;
  store.SetMetaData(md);
  EXPECT_EQ(24u, store.ReadPieceData(p, CRtmpBuffers::kMetaDataBlockId, 0));
  EXPECT_EQ(0, std::memcmp(&md, p, 24));
  EXPECT_EQ(0u, store.ReadPieceData(p, CRtmpBuffers::kMetaDataBlockId, 1));

  const Bytes header(5000, 0x17);
  store.SetHeaderData(header.data(), 3000, true);
  store.SetHeaderData(header.data(), 2000, true);                          // appended
  EXPECT_EQ(0u, store.ReadPieceData(p, CRtmpBuffers::kHeaderBlockId, 0));  // header not ready yet
  Write(store, 4097);
  Write(store, 128 * 1024);
  EXPECT_EQ(4096u, store.ReadPieceData(p, CRtmpBuffers::kHeaderBlockId, 0));
  EXPECT_EQ(904u, store.ReadPieceData(p, CRtmpBuffers::kHeaderBlockId, 1));
  EXPECT_EQ(0u, store.ReadPieceData(p, CRtmpBuffers::kHeaderBlockId, 2));
  EXPECT_EQ(4096u, store.ReadPieceData(p, 5000, 0));
  EXPECT_EQ(1u, store.ReadPieceData(p, 5000, 1));
  EXPECT_EQ(store.FindCompleteBlock(5000)->Data() + 4096, p);
  EXPECT_EQ(0u, store.ReadPieceData(p, 5000, 2));
  EXPECT_EQ(0u, store.ReadPieceData(p, 4999, 0));
  EXPECT_EQ(0u, store.ReadPieceData(p, 5000, 0xFFFF));
  EXPECT_EQ(2, owner.headerChecks);

  // Raw metadata served piece by piece when the setting says so.
  store.SetLiveSessionInfo(80, 300, 128, 4, true, true);
  const Bytes raw(5000, 0x12);
  store.SetMetaData(raw.data(), static_cast<uint32_t>(raw.size()));
  EXPECT_EQ(4096u, store.ReadPieceData(p, CRtmpBuffers::kMetaDataBlockId, 0));
  EXPECT_EQ(904u, store.ReadPieceData(p, CRtmpBuffers::kMetaDataBlockId, 1));
}

TEST_F(SourceStore, HeaderAndMetaDataReads) {
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  _stMetaData md{};
  EXPECT_EQ(0, store.ReadMetaData(p, n));
  EXPECT_EQ(0, store.ReadMetaData(&md));
  EXPECT_EQ(0, store.ReadHeaderData(p, n));
  md.avclevel = 31;
  store.SetMetaData(md);
  const Bytes raw = {1, 2, 3};
  store.SetMetaData(raw.data(), 3);
  _stMetaData out{};
  EXPECT_EQ(1, store.ReadMetaData(&out));
  EXPECT_EQ(31, out.avclevel);
  ASSERT_EQ(1, store.ReadMetaData(p, n));
  EXPECT_EQ(raw, Bytes(p, p + n));
  store.SetHeaderData(raw.data(), 3, true);
  store.SetHeaderData(raw.data(), 2, false);  // replaces
  ASSERT_EQ(1, store.ReadHeaderData(p, n));
  EXPECT_EQ(2u, n);
  // Header data no peer could fetch is refused whole.
  const Bytes big(CRtmpBuffers::kMaxBlockLen, 0);
  store.SetHeaderData(big.data(), static_cast<uint32_t>(big.size()), true);
  ASSERT_EQ(1, store.ReadHeaderData(p, n));
  EXPECT_EQ(2u, n);
}

TEST_F(SourceStore, MeasuredBitrateSetsTheWindow) {
  store.SetRealBitrateFromSource(600000 / 5 + 5120);
  EXPECT_EQ(1, owner.bitFields);
  const uint32_t kb = (600000 / 5 + 5120) / 1024 + 1;
  EXPECT_EQ(kb, store.GetMeasuredBitrateKB());
  EXPECT_EQ(kb, store.GetAvgBitRateKBSize());
  EXPECT_EQ(kb * 300 / 128 + 5, store.GetKeepCount());
  EXPECT_EQ(std::max(kb * 10 / 128, 10u), store.GetMarginCount());
  store.SetLiveSessionInfo(80, 300, 128, 4, false, false);
  store.SetRealBitrateFromSource(1024 * 1000);
  EXPECT_EQ(80u, store.GetAvgBitRateKBSize());
  EXPECT_EQ(192u, store.GetKeepCount());
}

TEST_F(SourceStore, ExportsItsBlocks) {
  uint8_t buf[3 * 300];
  uint64_t start = 0;
  uint32_t cap = sizeof buf;
  EXPECT_EQ(0, store.ExportBitField(start, buf, cap));  // header not ready
  FillBlocks(200, 0);
  EXPECT_EQ(0, store.ExportBitField(start, buf, cap));  // no bitrate measured yet
  store.SetRealBitrateFromSource(80 * 1024);            // 81 KB/s: keep 194
  const Bytes header(700, 1);
  store.SetHeaderData(header.data(), 700, true);
  // Without key frames the list starts at the lowest block and the start stays 0.
  cap = sizeof buf;
  const int n = store.ExportBitField(start, buf, cap);
  EXPECT_EQ(0u, start);
  EXPECT_EQ(202, n);
  EXPECT_EQ(3u * 202, cap);
  const Bytes out(buf, buf + cap);
  EXPECT_EQ(0u, EntryAt(out, 0).len);  // no metadata record
  EXPECT_TRUE(EntryAt(out, 0).have);
  EXPECT_EQ(700u, EntryAt(out, 1).len);
  EXPECT_EQ(128u * 1024, EntryAt(out, 2).len);
  EXPECT_TRUE(EntryAt(out, 2).have);
  EXPECT_FALSE(EntryAt(out, 2).key);

  // A capacity that is no multiple of 3 is never overrun.
  uint8_t small[3 * 4 + 2 + 1];
  small[sizeof small - 1] = 0xEE;
  cap = sizeof small - 1;
  start = 0;
  EXPECT_EQ(4, store.ExportBitField(start, small, cap));
  EXPECT_EQ(12u, cap);
  EXPECT_EQ(0xEE, small[sizeof small - 1]);
}

TEST_F(SourceStore, ExportChoosesAKeyFrameInTheKeepWindow) {
  FillBlocks(202, 5);
  store.SetRealBitrateFromSource(80 * 1024 - 1024);  // 80 KB/s: keep 192, margin 10
  uint8_t buf[3 * 300];
  uint64_t start = 0;
  uint32_t cap = sizeof buf;
  const int n = store.ExportBitField(start, buf, cap);
  uint64_t want = store.GetBaseId() + 10;
  while (!store.FindCompleteBlock(want)->IsKeyFrame()) ++want;
  EXPECT_EQ(want, start);
  EXPECT_EQ(2 + static_cast<int>(store.GetBaseId() + 202 - want), n);
  EXPECT_TRUE(EntryAt(Bytes(buf, buf + cap), 2).key);
}

TEST(RtmpBuffersRelay, ImportsAnAvailabilityList) {
  OwnerDouble owner;
  CRtmpBuffers relay(&owner, 5000);
  const uint64_t S = 7000;
  const Bytes list = Entries({{0, false, false}, {4000, false, true}, {30000, true, true}, {20000, false, true}});
  LiveBitSet have;
  EXPECT_EQ(4, relay.ImportBitField(Head(S), list.data(), static_cast<uint32_t>(list.size()), have));
  EXPECT_EQ(S, relay.GetBaseId());
  EXPECT_EQ(2u, relay.GetInfoCount());
  EXPECT_TRUE(relay.IsMetaDataReady());  // a stream without metadata
  EXPECT_FALSE(relay.IsHeaderReady());
  ASSERT_NE(nullptr, relay.FindBlockInfo(S));
  EXPECT_TRUE(relay.FindBlockInfo(S)->bKeyFrame);
  EXPECT_EQ(30000u, relay.FindBlockInfo(S)->nBlockLen);
  EXPECT_FALSE(relay.FindBlockInfo(S + 1)->bKeyFrame);
  EXPECT_FALSE(have.test(0));
  EXPECT_TRUE(have.test(1) && have.test(2) && have.test(3));
  EXPECT_EQ(4096u, relay.GetRecvFirstChunkSize());
  EXPECT_EQ(8192u, relay.GetRecvChunkSize());

  // A second peer with the same blocks and one more: counted, and the new one added.
  const Bytes again = Entries(
      {{0, false, false}, {4000, false, true}, {30000, true, true}, {20000, false, true}, {10000, false, false}});
  relay.ImportBitField(Head(S), again.data(), static_cast<uint32_t>(again.size()), have);
  EXPECT_EQ(2, relay.FindBlockInfo(S)->nHaveCount);
  EXPECT_EQ(3u, relay.GetInfoCount());
  EXPECT_FALSE(have.test(4));

  // Another stream's lengths: the list is ignored from the disagreeing entry on.
  const Bytes other = Entries({{0, false, true}, {4444, false, true}, {1, true, true}});
  relay.ImportBitField(Head(S + 3), other.data(), static_cast<uint32_t>(other.size()), have);
  EXPECT_EQ(3u, relay.GetInfoCount());
  EXPECT_TRUE(have.test(0));
  EXPECT_FALSE(have.test(2));
}

TEST(RtmpBuffersRelay, RefusesListsThatNameReservedOrWrappingIds) {
  CRtmpBuffers relay(nullptr, 5000);
  const Bytes list = Entries({{24, false, true}, {100, false, true}, {1, true, true}, {2, false, true}});
  LiveBitSet have;
  for (uint64_t start : {uint64_t{0}, uint64_t{3}, uint64_t{5}, UINT64_MAX - 1}) {
    relay.ImportBitField(Head(start), list.data(), static_cast<uint32_t>(list.size()), have);
    EXPECT_EQ(0u, relay.GetInfoCount()) << start;
    EXPECT_TRUE(have.test(2)) << start;  // the peer's bits are still told
  }
  EXPECT_EQ(5u, relay.GetBaseId()) << "an empty store counts from a start below the data ids, not past the top";
  // Haves of reserved ids or unannounceable lengths change nothing.
  relay.PeerHaveNotify(0, 24, false);
  relay.PeerHaveNotify(5, 100, false);
  relay.PeerHaveNotify(CRtmpBuffers::kFirstDataBlockId, CRtmpBuffers::kMaxBlockLen + 1, false);
  EXPECT_EQ(0u, relay.GetInfoCount());
  // Entries past position 2047 are not set.
  Bytes longList = Entries({{24, false, true}, {100, false, true}});
  longList.resize(3 * 2100, 0x80);
  relay.ImportBitField(Head(9000), longList.data(), static_cast<uint32_t>(longList.size()), have);
  EXPECT_EQ(2048u, have.count());
}

// A relay that links to another relay before that one holds a block gets a list of the two
// special entries with start 0; the blocks announced one by one afterwards are taken whatever
// start id the store drew for itself (above or below the stream's ids).
TEST(RtmpBuffersRelay, AfterAListWithoutBlocksTakesTheBlocksAnnouncedNext) {
  for (uint64_t drawn : {uint64_t{200}, uint64_t{9000}}) {
    CRtmpBuffers relay(nullptr, drawn);
    const Bytes list = Entries({{24, false, true}, {100, false, true}});
    LiveBitSet have;
    EXPECT_EQ(2, relay.ImportBitField(Head(0), list.data(), static_cast<uint32_t>(list.size()), have));
    relay.PeerHaveNotify(4321, 1000, true);
    relay.PeerHaveNotify(4322, 1000, false);
    EXPECT_EQ(2u, relay.GetInfoCount()) << drawn;
    LiveReqBlockMap tasks;
    relay.GetReqBlockTask(tasks, 0, 5);
    EXPECT_EQ(1u, tasks.count(4321)) << drawn;
    EXPECT_EQ(1u, tasks.count(4322)) << drawn;
    for (auto& [id, task] : tasks) relay.ReleaseReqBlock(&task);
  }
}

// The same relay serves a player: its first read (cursor 0) lands on the first block that
// arrived, not on a block below the stream's ids that never comes.
TEST(RtmpBuffersRelay, AfterAListWithoutBlocksAPlayerReadsTheFirstBlockThatArrived) {
  CRtmpBuffers relay(nullptr, 200);
  const Bytes list = Entries({{24, false, true}, {100, false, true}});
  LiveBitSet have;
  relay.ImportBitField(Head(0), list.data(), static_cast<uint32_t>(list.size()), have);
  relay.PeerHaveNotify(4321, 1000, true);
  relay.PeerHaveNotify(4322, 1000, false);
  EXPECT_EQ(4321u, relay.GetBaseId());
  LiveReqBlockMap tasks;
  relay.GetReqBlockTask(tasks, 0, 5);
  ASSERT_EQ(1u, tasks.count(4321));
  std::memset(tasks[4321].pBlock->Data(), 0x42, 1000);
  relay.FinishReqBlock(4321, &tasks[4321]);
  uint64_t id = 0;
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(1, relay.ReadBlockData(id, p, n));
  EXPECT_EQ(4321u, id);
  EXPECT_EQ(1000u, n);
  for (auto& [tid, task] : tasks) relay.ReleaseReqBlock(&task);
}

TEST(RtmpBuffersRelay, TrimsItsWindowToTheNewestBlocks) {
  CRtmpBuffers relay(nullptr, 5000);
  std::vector<Entry> es = {{24, false, true}, {100, false, true}};
  for (int i = 0; i < 300; ++i) es.push_back({1000, i % 10 == 0, true});
  const Bytes list = Entries(es);
  LiveBitSet have;
  EXPECT_EQ(302, relay.ImportBitField(Head(100), list.data(), static_cast<uint32_t>(list.size()), have));
  EXPECT_EQ(202u, relay.GetInfoCount());
  EXPECT_EQ(100u + 98, relay.GetBaseId());
  EXPECT_EQ(nullptr, relay.FindBlockInfo(100 + 97));
  ASSERT_NE(nullptr, relay.FindBlockInfo(100 + 299));

  // Haves at or past the base add blocks (trimming again); below it, nothing.
  relay.PeerHaveNotify(100 + 300, 500, true);
  EXPECT_EQ(202u, relay.GetInfoCount());
  EXPECT_EQ(100u + 99, relay.GetBaseId());
  relay.PeerHaveNotify(50, 500, true);
  EXPECT_EQ(nullptr, relay.FindBlockInfo(50));
  relay.PeerHaveNotify(100 + 300, 500, true);
  EXPECT_EQ(2, relay.FindBlockInfo(100 + 300)->nHaveCount);
  relay.PeerUnHaveNotify(100 + 300);
  relay.PeerUnHaveNotify(100 + 300);
  relay.PeerUnHaveNotify(100 + 300);
  EXPECT_EQ(0, relay.FindBlockInfo(100 + 300)->nHaveCount);
  LiveBitSet bits;
  bits.set(0);
  bits.set(1);
  relay.CheckUnHaveBitField(100 + 299, 2, bits);
  EXPECT_EQ(0, relay.FindBlockInfo(100 + 299)->nHaveCount);
}

TEST(RtmpBuffersRelay, FetchTasks) {
  OwnerDouble owner;
  CRtmpBuffers relay(&owner, 5000);
  const Bytes list =
      Entries({{24, false, true}, {4000, false, true}, {4097, true, true}, {0, false, true}, {8192, false, true}});
  LiveBitSet have;
  relay.ImportBitField(Head(6000), list.data(), static_cast<uint32_t>(list.size()), have);
  ASSERT_FALSE(relay.IsMetaDataReady());

  // Maximum 1: the metadata and header tasks whatever the maximum, and the first block.
  LiveReqBlockMap tasks;
  owner.now = 77;
  EXPECT_EQ(3, relay.GetReqBlockTask(tasks, 0, 1));
  ASSERT_EQ(3u, tasks.size());
  EXPECT_TRUE(tasks.count(0) && tasks.count(5) && tasks.count(6000));
  const _stREQ_BLOCK_INFO& t = tasks[6000];
  EXPECT_EQ(77u, t.dwCreated);
  EXPECT_EQ(2, t.nPieceCount);
  EXPECT_EQ(1u, t.nLastPieceSize);
  EXPECT_EQ(4097u, t.pBlock->Length());
  EXPECT_TRUE(t.pBlock->IsKeyFrame());
  EXPECT_EQ(128u * 1024, t.pBlock->Capacity());
  EXPECT_EQ(kLivePieceNotRequested, t.pPieceStates[1].nState);
  // Nothing twice; the rest up to the maximum; a block of length 0 has one empty piece.
  EXPECT_EQ(2, relay.GetReqBlockTask(tasks, 0, 5));
  EXPECT_EQ(1, tasks[6001].nPieceCount);
  EXPECT_EQ(0u, tasks[6001].nLastPieceSize);
  EXPECT_EQ(0, relay.GetReqBlockTask(tasks, 0, 5));

  // Filing: metadata record, header, data; the task's buffer goes to the store.
  _stMetaData md{};
  md.avclevel = 31;
  std::memcpy(tasks[0].pBlock->Data(), &md, 24);
  relay.FinishReqBlock(0, &tasks[0]);
  _stMetaData got{};
  EXPECT_EQ(1, relay.ReadMetaData(&got));
  EXPECT_EQ(31, got.avclevel);
  std::memset(tasks[5].pBlock->Data(), 0x17, 4000);
  relay.FinishReqBlock(5, &tasks[5]);
  EXPECT_TRUE(relay.IsHeaderReady());
  EXPECT_EQ(1, owner.headerChecks);
  std::memset(tasks[6000].pBlock->Data(), 0x42, 4097);
  const CLiveBlock* filed = tasks[6000].pBlock.get();
  relay.FinishReqBlock(6000, &tasks[6000]);
  EXPECT_EQ(nullptr, tasks[6000].pBlock);
  EXPECT_EQ(nullptr, tasks[6000].pPieceStates);
  EXPECT_EQ(filed, relay.FindCompleteBlock(6000));
  EXPECT_TRUE(relay.FindBlockInfo(6000)->bComplete);
  const uint8_t* p = nullptr;
  EXPECT_EQ(1u, relay.ReadPieceData(p, 6000, 1));
  EXPECT_EQ(0x42, *p);
  uint64_t id = 6000;
  uint32_t n = 0;
  EXPECT_EQ(1, relay.ReadBlockData(id, p, n));
  EXPECT_EQ(4097u, n);

  // A task whose block was trimmed meanwhile is dropped; its buffer goes back to the pool.
  LiveReqBlockMap more;
  _stREQ_BLOCK_INFO& stray = more[999999];
  ASSERT_TRUE(relay.InitReqBlock(&stray, 100, false));
  const size_t spare = relay.GetSpareBlockCount();
  relay.FinishReqBlock(999999, &stray);
  EXPECT_EQ(nullptr, relay.FindCompleteBlock(999999));
  EXPECT_EQ(spare + 1, relay.GetSpareBlockCount());
  _stREQ_BLOCK_INFO tooLong;
  EXPECT_FALSE(relay.InitReqBlock(&tooLong, CRtmpBuffers::kMaxBlockLen + 1, false));

  // A raw metadata block of another length.
  LiveReqBlockMap again;
  _stREQ_BLOCK_INFO& meta = again[0];
  ASSERT_TRUE(relay.InitReqBlock(&meta, 30, false));
  relay.FinishReqBlock(0, &meta);
  EXPECT_EQ(1, relay.ReadMetaData(p, n));
  EXPECT_EQ(30u, n);
  CRtmpBuffers source(nullptr, 5000);
  source.SetSource(true);
  EXPECT_EQ(0, source.GetReqBlockTask(again, 0, 5));
  for (auto& [tid, task] : tasks) relay.ReleaseReqBlock(&task);
}

TEST(RtmpBuffersRelay, StreamGenerationSizes) {
  CRtmpBuffers relay(nullptr, 5000);
  stLiveDataID d{};
  d.llDataID = 1;
  const struct {
    uint16_t blockKB, pieceKB;
    int ok;
  } cases[] = {{0, 4, 0}, {128, 0, 0}, {0, 0, 0}, {4096, 4, 0}, {2, 4, 0}, {128, 128, 0}, {64, 8, 1}};
  for (const auto& c : cases) {
    d.wBlockKB = c.blockKB;
    d.wPieceKB = c.pieceKB;
    EXPECT_EQ(c.ok, relay.SetLiveDataIDInfo(&d)) << c.blockKB << "/" << c.pieceKB;
  }
  EXPECT_EQ(64u * 1024, relay.GetBlockSize());
  EXPECT_EQ(8u * 1024, relay.GetPieceSize());
  CRtmpBuffers source(nullptr, 5000);
  source.SetSource(true);
  EXPECT_EQ(0, source.SetLiveDataIDInfo(&d));  // a source keeps its own sizes
  EXPECT_EQ(128u * 1024, source.GetBlockSize());
}

TEST_F(SourceStore, BaseIndexAndClear) {
  uint64_t id = 0;
  uint16_t excess = 0, keep = 0;
  FillBlocks(150);
  EXPECT_EQ(0, store.GetBaseIndexInfo(id, excess, keep));
  FillBlocks(52);
  ASSERT_EQ(202u, store.GetCompleteCount());
  ASSERT_EQ(1, store.GetBaseIndexInfo(id, excess, keep));
  EXPECT_EQ(10, excess);
  EXPECT_EQ(192, keep);
  EXPECT_EQ(store.GetBaseId() + 10, id);
  EXPECT_EQ(192u, store.GetBSBlockNum());

  store.SetRealBitrateFromSource(100000);
  const Bytes h(10, 1);
  store.SetHeaderData(h.data(), 10, true);
  store.Clear();
  EXPECT_EQ(0u, store.GetCompleteCount());
  EXPECT_FALSE(store.IsHeaderReady());
  EXPECT_FALSE(store.IsMetaDataReady());
  EXPECT_EQ(0u, store.GetMeasuredBitrateKB());
  EXPECT_EQ(0u, store.GetSpareBlockCount());
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(0, store.ReadHeaderData(p, n));
  EXPECT_EQ(store.GetBaseId(), store.GetWriteId());
  EXPECT_TRUE(store.IsSource());  // settings survive
  Write(store, 100);
  Write(store, 128 * 1024);
  EXPECT_EQ(store.GetBaseId(), owner.haves.back().id);
}

}  // namespace
