// Helpers of the tests that fetch a film from a seeding vexo-peer: the waiting film sink (from
// the sink doubles), the reader of the film link the seed prints, and the set-up of an engine
// and of the query and tracker doubles whose servers all sit on one loopback address.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/HashText.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/EngineAssembly.h"
#include "engine/EngineSinkDouble.h"

// The command line of a vexo-peer that seeds `film` at ip:port as user `uid`, with its query
// server on `servers` and its own config and cache folders; it prints the film's link.
inline std::vector<std::string> SeedingPeerArgs(const std::string& program, const std::string& servers,
                                                const std::string& ip, uint16_t port, uint32_t uid,
                                                const std::string& configDir, const std::string& cacheDir,
                                                const std::string& film) {
  return {program,
          "--query",
          servers + ":1865",
          "--tracker-fallback-port",
          "0",
          "--query-fallback-port",
          "0",
          "--config",
          configDir,
          "--cache",
          cacheDir,
          "--uid",
          std::to_string(uid),
          "--bind",
          ip,
          "--port",
          std::to_string(port),
          "--quiet",
          "seed",
          film};
}

// The command line of a vexo-peer that fetches `link` from ip (any port) as user `uid`, giving
// up after timeoutSec (exit 3); like SeedingPeerArgs otherwise.
inline std::vector<std::string> FetchingPeerArgs(const std::string& program, const std::string& servers,
                                                 const std::string& ip, uint32_t uid, const std::string& configDir,
                                                 const std::string& cacheDir, const std::string& link, int timeoutSec) {
  std::vector<std::string> args = SeedingPeerArgs(program, servers, ip, 0, uid, configDir, cacheDir, link);
  args.resize(args.size() - 2);  // "seed FILE"
  args.insert(args.end(), {"--timeout", std::to_string(timeoutSec), "get", link});
  return args;
}

// "vxfilm://hashid=HASH|name=NAME|size=SIZE" as vexo-peer prints it.
inline bool ReadSeedLink(const std::string& link, std::string& hash, uint64_t& size) {
  const size_t h = link.find("hashid="), s = link.find("size=");
  if (h == std::string::npos || s == std::string::npos) return false;
  hash = link.substr(h + 7, 32);
  size = std::stoull(link.substr(s + 5));
  return true;
}

// A peer id's 40 hex digits (EnginePeerIdHex) as its 20 bytes.
inline void PeerIdFromHex(const std::string& hex, uint8_t out[20]) {
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
}

// The query double on `servers`, listing that address as tracker and statistics server; user ids
// from firstUid. No fallback port.
inline vexo_double::QueryDoubleConfig LoopbackQueryConfig(const std::string& servers, uint32_t firstUid) {
  vexo_double::QueryDoubleConfig qcfg;
  qcfg.ip = servers;
  qcfg.fallbackPort = 0;
  qcfg.firstUid = firstUid;
  qcfg.lists[0] = {servers};
  qcfg.lists[2] = {servers};
  return qcfg;
}

// The query double (user ids from firstUid) and the tracker double on `servers`, no fallback
// ports; Start starts both.
struct LoopbackDoubles {
  LoopbackDoubles(const std::string& servers, uint32_t firstUid)
      : query(LoopbackQueryConfig(servers, firstUid)), tracker(TrackerConfig(servers)) {}
  bool Start() { return query.Start() && tracker.Start(); }
  void Stop() {
    tracker.Stop();
    query.Stop();
  }
  // The tracker lists the seeding vexo-peer of this user id (version 1.0.0.0) at ip:port.
  void ListSeed(const std::string& hashText, uint32_t uid, const std::string& ip, uint16_t port) {
    uint8_t hash20[20];
    if (HashFromString(hashText.c_str(), hash20) != 1) return;
    ZrsPeerRecord rec;
    PeerIdFromHex(EnginePeerIdHex(uid, 0x01000000), rec.peerId);
    rec.natType = 1;
    rec.external = rec.local = ZrsAddr{vexo_double::ParseIp(ip), port};
    tracker.AddSeed(hash20, rec);
  }
  static vexo_double::TrackerDoubleConfig TrackerConfig(const std::string& servers) {
    vexo_double::TrackerDoubleConfig t;
    t.ip = servers;
    t.fallbackPort = 0;
    return t;
  }
  vexo_double::CQueryDouble query;
  vexo_double::CTrackerDouble tracker;
};

// Bytes of a film, the same for the same seed.
inline std::string RandomFilm(size_t bytes, uint32_t seed) {
  std::string film(bytes, '\0');
  std::mt19937 rng(seed);
  for (char& c : film) c = static_cast<char>(rng());
  return film;
}

// Engine options for a config folder and servers (query, registration, STUN, statistics) all on
// `servers`, without fallback ports.
inline ENGINE_START_OPTIONS LoopbackEngineOptions(const std::string& configDir, const std::string& servers) {
  ENGINE_START_OPTIONS options;
  options.strConfigDir = configDir;
  options.strQuery = servers + ":1865";
  options.strReg = servers + ":1863";
  options.strStun = servers;
  options.strStat = servers;
  options.nTrackerFallbackPort = 0;
  options.nQueryFallbackPort = 0;
  return options;
}
