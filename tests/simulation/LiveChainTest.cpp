// A live channel relayed through three levels on the simulated network: a source and three
// relays in a line (the paths that would skip a level are down), the stream written into the
// source in-process. Every level ends up with the source's blocks, byte for byte, and follows the
// source when its stream restarts under a new generation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "SimSwarm.h"
#include "crypto/HashText.h"
#include "live/ILiveSourceStore.h"
#include "live/LiveBlock.h"
#include "live/channel/LiveSession.h"
#include "live/LiveThreadMsg.h"
#include "live/peer/LivePeer.h"

namespace {

using vexo_sim::CSimLiveManager;
using vexo_sim::CSimSwarm;
using vexo_sim::SimPeer;

// The source's RTMP client never gets a connection (the address names no server); the test
// writes its stream. The channel looks for its source again every 20 s and each time starts a
// new generation with an empty store.
constexpr const char* kSourceUrl = "sim-feed-without-a-server";
constexpr uint64_t kBlockEveryMs = 250;  // a 8 KB block four times a second

// What one channel holds, copied out on its live thread.
struct ChannelView {
  bool taken = false;
  uint64_t dataId = 0;
  std::map<uint64_t, std::string> blocks;  // complete data blocks
  std::set<uint32_t> peerUids;             // linked peers
};

// The stream the source's RTMP client would write: metadata and a codec header at the start of
// each generation, then per block four 2 KB messages, the first a key frame (the next key frame
// completes the block before it). Block b's bytes depend on b alone.
class StreamWriter {
 public:
  void WriteNext(CLiveSession* source) {
    const uint32_t b = m_nNext++;
    CSimLiveManager::Post(source, [source, b] {
      CRtmpBuffers& st = source->GetRtmpBuffers();
      if (!st.IsHeaderReady()) {
        std::vector<uint8_t> meta(300), header(1500);
        for (size_t i = 0; i < meta.size(); ++i) meta[i] = static_cast<uint8_t>(i * 7);
        for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 13 + 1);
        st.SetMetaData(meta.data(), static_cast<uint32_t>(meta.size()));
        st.SetHeaderData(header.data(), static_cast<uint32_t>(header.size()), false);
      }
      std::vector<uint8_t> msg(2048);
      for (int m = 0; m < 4; ++m) {
        for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(b * 31 + m * 5 + i);
        st.WriteRtmpPacket(m == 0 ? kLivePacketVideoKeyFrame : kLivePacketVideo, msg.data(),
                           static_cast<uint32_t>(msg.size()));
      }
      st.SetRealBitrateFromSource(32 * 1024);
    });
  }

 private:
  uint32_t m_nNext = 0;
};

class LiveChainTest : public ::testing::Test {
 protected:
  LiveChainTest() : swarm(11, vexo_sim::LossyPaths(0.01, 20)) {}

  // Posts a copy of the channel's state; the view is filled when its thread gets to it.
  void Look(SimPeer& p, ChannelView& v) {
    {
      std::lock_guard<std::mutex> g(mu);
      v = ChannelView();
    }
    CLiveSession* c = p.channel;
    ASSERT_TRUE(CSimLiveManager::Post(c, [this, c, &v] {
      ChannelView got;
      got.dataId = c->GetDataID();
      CRtmpBuffers& st = c->GetRtmpBuffers();
      uint64_t lo = 0, hi = 0;
      if (st.GetCompleteRange(lo, hi)) {
        for (uint64_t id = std::max<uint64_t>(lo, CRtmpBuffers::kFirstDataBlockId); id <= hi; ++id) {
          if (const CLiveBlock* b = st.FindCompleteBlock(id))
            got.blocks.emplace(id, std::string(reinterpret_cast<const char*>(b->Data()), b->Length()));
        }
      }
      for (CLivePeer* peer : c->GetPeers())
        if (peer->GetState() == kLivePeerConnected) got.peerUids.insert(peer->GetUID());
      got.taken = true;
      std::lock_guard<std::mutex> g(mu);
      v = std::move(got);
    }));
  }
  void Trace(const std::vector<std::pair<SimPeer*, ChannelView*>>& looks) {
    std::lock_guard<std::mutex> g(mu);
    std::fprintf(stderr, "%llu:", static_cast<unsigned long long>(swarm.Now() - CSimSwarm::kStartMs));
    for (auto& l : looks) {
      std::fprintf(stderr, " %s gen %llx blocks %zu peers", l.first->name.c_str(),
                  static_cast<unsigned long long>(l.second->dataId), l.second->blocks.size());
      for (uint32_t uid : l.second->peerUids) std::fprintf(stderr, " %u", uid);
      std::fprintf(stderr, ";");
    }
    std::fprintf(stderr, "\n");
  }
  bool Taken(const ChannelView& v) {
    std::lock_guard<std::mutex> g(mu);
    return v.taken;
  }

  // Runs the clock, the source writing its stream, until every view was taken after pred held
  // at a look (looks are taken once a virtual second).
  bool RunStreaming(std::vector<std::pair<SimPeer*, ChannelView*>> looks,
                    const std::function<bool()>& pred, uint64_t maxMs) {
    uint64_t nextBlock = swarm.Now(), nextLook = swarm.Now() + 1000;
    bool looking = false;
    return swarm.RunUntil(
        [&] {
          const uint64_t now = swarm.Now();
          while (now >= nextBlock) {
            writer.WriteNext(source->channel);
            nextBlock += kBlockEveryMs;
          }
          if (looking) {
            for (auto& l : looks)
              if (!Taken(*l.second)) return false;
            if (std::getenv("VEXO_SIM_TRACE")) Trace(looks);
            if (pred()) return true;
            looking = false;
          }
          if (now >= nextLook) {
            nextLook = now + 1000;
            for (auto& l : looks) Look(*l.first, *l.second);
            looking = true;
          }
          return false;
        },
        maxMs, 50);
  }

  // Declared before the swarm: closures still queued on its threads may fill them.
  std::mutex mu;
  ChannelView views[4];
  CSimSwarm swarm;
  StreamWriter writer;
  SimPeer* source = nullptr;
};

TEST_F(LiveChainTest, ThreeRelayLevelsCarryTheSourcesBlocksAndFollowANewGeneration) {
  // The source, then one relay per level, each reachable only from the level next to it.
  const char* ips[] = {"10.3.0.2", "10.3.0.3", "10.3.0.4", "10.3.0.5"};
  std::vector<SimPeer*> line;
  for (int i = 0; i < 4; ++i) {
    SimPeer& p = swarm.AddPeer(i == 0 ? "source" : "relay" + std::to_string(i), ips[i], 7000 + i);
    swarm.EnableLive(p);
    line.push_back(&p);
  }
  for (int a = 0; a < 4; ++a)
    for (int b = a + 2; b < 4; ++b)
      swarm.Switch().SetDown(CUdxSimSwitch::MakeAddr(ips[a], 7000), CUdxSimSwitch::MakeAddr(ips[b], 7000), true);
  for (SimPeer* p : line) ASSERT_TRUE(swarm.Start(*p));

  // A channel's hash ends in four zero bytes (the tracker session tells live replies by it).
  uint8_t hash20[20] = {};
  for (int i = 0; i < 16; ++i) hash20[i] = static_cast<uint8_t>(0x5A + i);
  char hashText[kHashTextBufLen];
  HashToString(hash20, hashText);
  const std::string hash = hashText;
  source = line[0];
  ASSERT_NE(swarm.StartChannel(*source, hash, kSourceUrl), nullptr);
  for (int i = 1; i < 4; ++i) ASSERT_NE(swarm.StartChannel(*line[i], hash, nullptr), nullptr) << i;

  std::vector<std::pair<SimPeer*, ChannelView*>> looks;
  for (int i = 0; i < 4; ++i) looks.emplace_back(line[i], &views[i]);
  // The last level holds eight blocks of the source's generation.
  const auto lastLevelHolds = [&](size_t n) {
    std::lock_guard<std::mutex> g(mu);
    const ChannelView& src = views[0];
    const ChannelView& last = views[3];
    if (src.dataId == 0 || last.dataId != src.dataId) return false;
    size_t shared = 0;
    for (const auto& [id, bytes] : last.blocks) shared += src.blocks.count(id);
    return shared >= n;
  };
  const uint64_t t0 = swarm.Now();
  ASSERT_TRUE(RunStreaming(looks, [&] { return lastLevelHolds(8); }, 18000))
      << "after " << swarm.Now() - t0 << " virtual ms: the last level has " << views[3].blocks.size()
      << " blocks, generation " << views[3].dataId << " of " << views[0].dataId;
  const uint64_t firstGeneration = views[0].dataId;
  std::printf("the third relay level held 8 blocks after %llu virtual ms\n",
              static_cast<unsigned long long>(swarm.Now() - t0));

  // Every level links only to its neighbours, and holds the source's bytes.
  const auto expectLevels = [&] {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(views[1].peerUids.count(line[0]->uid), 1u) << "the first relay fetches from the source";
    for (int i = 1; i < 4; ++i) {
      for (uint32_t uid : views[i].peerUids) {
        EXPECT_TRUE(uid == line[i - 1]->uid || (i < 3 && uid == line[i + 1]->uid))
            << line[i]->name << " linked to " << uid;
      }
      EXPECT_EQ(views[i].peerUids.count(line[i - 1]->uid), 1u) << line[i]->name << " links to the level above";
      size_t compared = 0;
      for (const auto& [id, bytes] : views[i].blocks) {
        auto it = views[0].blocks.find(id);
        if (it == views[0].blocks.end()) continue;
        ++compared;
        EXPECT_EQ(bytes, it->second) << line[i]->name << " block " << id;
      }
      EXPECT_GE(compared, 8u) << line[i]->name;
    }
  };
  expectLevels();

  // The source finds no server for its stream and starts over under a new generation: every
  // level drops the old blocks and carries the new ones.
  ASSERT_TRUE(RunStreaming(
      looks,
      [&] {
        {
          std::lock_guard<std::mutex> g(mu);
          if (views[0].dataId == firstGeneration) return false;
        }
        return lastLevelHolds(8);
      },
      40000))
      << "the last level's generation " << views[3].dataId << ", the source's " << views[0].dataId;
  expectLevels();
}

}  // namespace
