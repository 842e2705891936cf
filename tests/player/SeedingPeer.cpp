// The seeding peer of the player tests.
#include "SeedingPeer.h"

#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/HashText.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/query/EngineQueryService.h"
#include "engine/session/FilmSeeder.h"
#include "engine/tracker/EngineTrackerHost.h"
#include "media/TransmitLayerSink.h"

namespace playertest {

SeedingPeer::SeedingPeer() = default;

// Takes things down in the reverse of Start's order: the engine, the seeding process, then the
// doubles both were pointed at. Start may have failed at any step, so the engine is left only if
// it was entered and the doubles are checked for null.
SeedingPeer::~SeedingPeer() {
  if (engineStarted_) gTransmitLayerSinker.ExitInstance();
  seeder_.Stop();
  if (tracker_) tracker_->Stop();
  if (query_) query_->Stop();
}

// The list ends with an entry whose index is 0. One interface not named lo makes the answer false,
// and so does a list that cannot be read.
bool SeedingPeer::OnlyLoopback() {
  struct if_nameindex* list = if_nameindex();
  if (!list) return false;
  bool only = true;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i)
    if (std::string(i->if_name) != "lo") only = false;
  if_freenameindex(list);
  return only;
}

// On failure, whatever has started keeps running until the destructor stops it.
bool SeedingPeer::Start(const std::string& peerBin, const std::string& work, const std::string& home,
                        const std::vector<std::string>& films, std::string* why) {
  vexo_double::QueryDoubleConfig qcfg;
  qcfg.fallbackPort = 0;
  qcfg.firstUid = 9000;
  qcfg.lists[0] = {"127.0.0.1"};
  qcfg.lists[2] = {"127.0.0.1"};
  query_ = std::make_unique<vexo_double::CQueryDouble>(qcfg);
  vexo_double::TrackerDoubleConfig tcfg;
  tcfg.fallbackPort = 0;
  tracker_ = std::make_unique<vexo_double::CTrackerDouble>(tcfg);
  if (!query_->Start() || !tracker_->Start()) {
    *why = "the doubles do not start";
    return false;
  }
  // The uid must equal the one in the seed's arguments below, since this id goes into the
  // tracker's record for that process.
  const std::string peerHex = mediatest::ProgramOutput({peerBin, "--uid", "4001", "peerid"});
  // Twenty bytes take 40 hex digits; with fewer, the substr calls below could start past the end
  // and throw.
  if (peerHex.size() < 40) {
    *why = "vexo-peer gave no peer id";
    return false;
  }
  ZrsPeerRecord seedRecord;
  for (int i = 0; i < 20; ++i)
    seedRecord.peerId[i] = static_cast<uint8_t>(std::stoi(peerHex.substr(2 * i, 2), nullptr, 16));
  seedRecord.natType = 1;
  // Must match the seed's --bind and --port below, or the tracker would send the engine to an
  // address where nobody listens.
  seedRecord.external = ZrsAddr{vexo_double::ParseIp("127.0.0.2"), 7001};
  seedRecord.local = seedRecord.external;
  for (const std::string& film : films) {
    std::vector<uint8_t> table;
    uint64_t size = 0;
    std::string hash, err;
    uint8_t hash20[20];
    // The text hash is converted to its 20 bytes only if the hashing succeeded.
    if (!CFilmSeeder::ComputeBlockHashes(film.c_str(), table, size, hash, err) || HashFromString(hash.c_str(), hash20) != 1) {
      *why = "no block hashes for " + film + ": " + err;
      return false;
    }
    tracker_->AddSeed(hash20, seedRecord);
  }
  std::vector<std::string> args = {peerBin, "--query", "127.0.0.1:1865", "--tracker-fallback-port", "0",
                                   "--query-fallback-port", "0", "--config", work + "/seed/config", "--cache",
                                   work + "/seed/cache", "--uid", "4001", "--bind", "127.0.0.2", "--port", "7001",
                                   "seed"};
  args.insert(args.end(), films.begin(), films.end());
  if (!seeder_.Start(args, work + "/seed.out", work + "/seed.err")) {
    *why = "vexo-peer does not start";
    return false;
  }
  // The seed prints one link a line once it serves them.
  for (int i = 0; i < 600 && links_.size() < films.size(); ++i) {
    // The whole output is read again each round, so links_ is rebuilt from empty.
    const mediatest::Bytes out = mediatest::ReadFileBytes(work + "/seed.out");
    std::string text(out.begin(), out.end());
    links_.clear();
    // Only lines ended by a newline count: "a\nb" gives the link "a", and "b" waits for a later
    // round.
    for (size_t nl; (nl = text.find('\n')) != std::string::npos; text.erase(0, nl + 1)) links_.push_back(text.substr(0, nl));
    // 600 rounds of 50 ms wait about 30 s at most.
    if (links_.size() < films.size()) usleep(50000);
  }
  // More lines than films fail too, as links would no longer pair with films by index.
  if (links_.size() != films.size()) {
    *why = "the seed printed no links";
    return false;
  }
  const std::string docs = home + "/Documents", conf = docs + "/config";
  // Makes one level only, so Documents must already exist under home.
  mkdir(conf.c_str(), 0700);
  SetTrackerFallbackPort(0);
  SetQueryFallbackPort(0);
  gTransmitLayerSinker.SetServerAddrs("127.0.0.1:1865", "127.0.0.1:1863", "127.0.0.1:3478", "127.0.0.1:5699");
  gTransmitLayerSinker.InitInstance(docs.c_str(), conf.c_str());
  engineStarted_ = true;
  return true;
}

}  // namespace playertest
