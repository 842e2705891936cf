// The seeding peer of the end-to-end tests.
#include "engine/core/EngineContext.h"
#include "SeedingPeer.h"

#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "crypto/HashText.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/query/EngineQueryService.h"
#include "engine/session/FilmSeeder.h"
#include "engine/tracker/EngineTrackerHost.h"
#include "media/TransmitLayerSink.h"
#include "support/ByteFiles.h"

namespace mediatest {

SeedingPeer::SeedingPeer(SeedingPeerConfig cfg) : cfg_(std::move(cfg)) {}

SeedingPeer::~SeedingPeer() {
  // The engine leaves first, while the seed and both doubles still run. The doubles exist only
  // once Seed has made them, hence the null checks.
  StopEngine();
  seeder_.Stop();
  if (tracker_) tracker_->Stop();
  if (query_) query_->Stop();
}

bool SeedingPeer::OnlyLoopback() {
  struct if_nameindex* list = if_nameindex();
  // A failed listing counts as not isolated. Otherwise a single interface not named "lo" is enough
  // for false.
  if (!list) return false;
  bool only = true;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i)
    if (std::string(i->if_name) != "lo") only = false;
  if_freenameindex(list);
  return only;
}

std::vector<uint8_t> SeedingPeer::SeedRandomFilm(const std::string& peerBin, const std::string& work, size_t size,
                                               uint32_t seed, std::string* why) {
  const testsupport::Bytes film = testsupport::RandomBytes(size, seed);
  if (!testsupport::WriteFileBytes(work + "/film.mp4", film)) {
    *why = "cannot write " + work + "/film.mp4";
    return {};
  }
  // Seed has already filled in the reason, so it is passed on unchanged.
  if (!Seed(peerBin, work, {work + "/film.mp4"}, why)) return {};
  if (links_.empty() || links_[0].empty()) {
    *why = "the seed printed no link";
    return {};
  }
  return film;
}

bool SeedingPeer::Seed(const std::string& peerBin, const std::string& work, const std::vector<std::string>& films,
                       std::string* why) {
  vexo_double::QueryDoubleConfig qcfg;
  qcfg.ip = cfg_.servers;
  qcfg.fallbackPort = 0;
  qcfg.firstUid = 9000;
  qcfg.lists[0] = {cfg_.servers};
  qcfg.lists[2] = {cfg_.servers};
  query_ = std::make_unique<vexo_double::CQueryDouble>(qcfg);
  vexo_double::TrackerDoubleConfig tcfg;
  tcfg.ip = cfg_.servers;
  tcfg.fallbackPort = 0;
  tracker_ = std::make_unique<vexo_double::CTrackerDouble>(tcfg);
  // Both doubles must be running before the seeding program starts, because it is given their
  // address.
  if (!query_->Start() || !tracker_->Start()) {
    *why = "the doubles do not start";
    return false;
  }
  // The seed's peer id tells the tracker who it is.
  const std::string uid = std::to_string(cfg_.uid);
  // A separate short run prints the id. It uses the same uid as the seeding run below, so the
  // tracker's record matches that peer.
  const std::string peerHex = testsupport::ProgramOutput({peerBin, "--uid", uid, "peerid"});
  // Twenty id bytes need 40 hex digits; whatever follows them, such as a line end, is ignored.
  if (peerHex.size() < 40) {
    *why = "vexo-peer gave no peer id";
    return false;
  }
  ZrsPeerRecord seedRecord;
  for (int i = 0; i < 20; ++i) {
    // Both digits are checked first because std::stoi throws on text like "zz" and reads "4g" as
    // 4. A valid pair such as "4f" becomes 79.
    if (!isxdigit(static_cast<unsigned char>(peerHex[2 * i])) ||
        !isxdigit(static_cast<unsigned char>(peerHex[2 * i + 1]))) {
      *why = "vexo-peer gave a peer id that is not hex: " + peerHex;
      return false;
    }
    seedRecord.peerId[i] = static_cast<uint8_t>(std::stoi(peerHex.substr(2 * i, 2), nullptr, 16));
  }
  seedRecord.natType = 1;
  seedRecord.external = ZrsAddr{vexo_double::ParseIp(cfg_.seedIp), static_cast<uint16_t>(cfg_.seedPort)};
  // The seed is reached directly on loopback, so its external and local addresses are the same.
  seedRecord.local = seedRecord.external;
  for (const std::string& film : films) {
    std::vector<uint8_t> table;
    uint64_t size = 0;
    std::string hash, err;
    uint8_t hash20[20];
    // The hash is computed from the film file itself and turned into the 20 raw bytes that the
    // tracker double takes as its key.
    if (!CFilmSeeder::ComputeBlockHashes(film.c_str(), table, size, hash, err) ||
        HashFromString(hash.c_str(), hash20) != 1) {
      *why = "no block hashes for " + film + ": " + err;
      return false;
    }
    tracker_->AddSeed(hash20, seedRecord);
  }
  std::vector<std::string> args = {peerBin,
                                   "--query",
                                   cfg_.servers + ":1865",
                                   "--tracker-fallback-port",
                                   "0",
                                   "--query-fallback-port",
                                   "0",
                                   "--config",
                                   work + "/seed/config",
                                   "--cache",
                                   work + "/seed/cache",
                                   "--uid",
                                   uid,
                                   "--bind",
                                   cfg_.seedIp,
                                   "--port",
                                   std::to_string(cfg_.seedPort),
                                   "seed"};
  // The films follow the "seed" command as the last arguments, so one process serves them all.
  args.insert(args.end(), films.begin(), films.end());
  if (!seeder_.Start(args, work + "/seed.out", work + "/seed.err")) {
    *why = "vexo-peer does not start";
    return false;
  }
  // The seed prints one link a line once it serves them.
  for (int i = 0; i < 600 && links_.size() < films.size(); ++i) {
    // Rereads the whole output each round, up to 600 rounds with 50 ms pauses, so about 30 seconds
    // in all.
    const testsupport::Bytes out = testsupport::ReadFileBytes(work + "/seed.out");
    std::string text(out.begin(), out.end());
    // Cleared each round because parsing starts again from the first line; otherwise links would
    // be added twice.
    links_.clear();
    // Only lines ended by a newline count. If the file holds one full line and half of another,
    // one link is taken and the rest waits for the next round.
    for (size_t nl; (nl = text.find('\n')) != std::string::npos; text.erase(0, nl + 1))
      links_.push_back(text.substr(0, nl));
    if (links_.size() < films.size()) usleep(50000);
  }
  // Extra lines fail as well as missing ones, since links are matched to films by position.
  if (links_.size() != films.size()) {
    *why = "the seed printed no links";
    return false;
  }
  return true;
}

bool SeedingPeer::StartEngine(const std::string& home, std::string* why) {
  const std::string docs = home + "/Documents", conf = docs + "/config";
  // mkdir makes one level and fails on an existing folder, so Documents must be there already and
  // a home can be used for only one start.
  if (mkdir(conf.c_str(), 0700) != 0) {
    *why = "cannot make " + conf;
    return false;
  }
  // The ports and server addresses are set before InitInstance, so the engine already points at
  // the doubles when it starts.
  GetEngineContext().m_wTrackerFallbackPort.store(0);
  GetEngineContext().m_wQueryFallbackPort.store(0);
  const std::string& s = cfg_.servers;
  gTransmitLayerSinker.SetServerAddrs(s + ":1865", s + ":1863", s + ":3478", s + ":5699");
  gTransmitLayerSinker.InitInstance(docs.c_str(), conf.c_str());
  engineStarted_ = true;
  return true;
}

void SeedingPeer::StopEngine() {
  // The flag makes repeated calls harmless: an explicit stop followed by the destructor reaches
  // ExitInstance once.
  if (!engineStarted_) return;
  engineStarted_ = false;
  gTransmitLayerSinker.ExitInstance();
}

}  // namespace mediatest
