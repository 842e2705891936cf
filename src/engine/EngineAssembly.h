// The engine's one entry point: EngineStart registers every service the engine runs with, opens
// the hash library before the first film can arrive and starts the facade. Code outside the
// engine includes this header and the facade and sink interfaces, nothing else of the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class IFileSessionBase;
class IFileSessionSink;
class IEngineDatagramNet;
class IEngineQueryService;
class ILiveManager;
class ITransmitLayerBase;
class ITransmitLayerSink;

struct ENGINE_START_OPTIONS {
  // The engine's configuration folder (the application's Documents/config).
  std::string strConfigDir;
  // Query, registration, NAT-test and statistics servers, each "host" or "host:port".
  std::string strQuery, strReg, strStun, strStat;
  // The live RTMP listener's port (0: the system chooses).
  unsigned short wRtmpPort = 0;
  // Written into profile.cfg before the engine reads it; 0 keeps what the file holds.
  uint32_t dwPresetUID = 0;  // use this user id instead of registering one
  // For this run only, in place of profile.cfg's bindport and bindip (which stay as they are);
  // 0 or empty: the file's.
  uint16_t wBindPort = 0;  // listen on this TCP and UDP port
  std::string strBindIP;   // listen on this address only
  // Settings whose defaults are the system's own values.
  int nTrackerFallbackPort = -1;     // TCP port tried when a tracker's own refuses (80; -1 keeps)
  int nQueryFallbackPort = -1;       // the query client's last TCP port (80; -1 keeps)
  std::string strHandshakePassword;  // password of the enciphered peer handshake ("": built-in)
  bool bStreamEncryption = false;    // encipher TCP links we open to peers that advertise it
  // Reliable-UDP peer links: -1 the settings and the tracker decide; 0 off and not advertised;
  // 1 on (advertised, used toward peers that advertise them), enciphered when
  // bStreamEncryption is set too.
  int nUdxLinks = -1;
  // Live channels: the live subsystem's manager (null: none; live requests are refused).
  ILiveManager* pLiveManager = nullptr;
  // Whole swarms in one process (tests): the engine's UDP endpoint on this network at
  // strBindIP:wBindPort instead of a socket of the host, and no TCP at all; the query service
  // to use instead of the query servers; the NAT type to take instead of testing (>= 0).
  // None is owned; each outlives the engine's stop.
  IEngineDatagramNet* pDatagramNet = nullptr;
  IEngineQueryService* pQueryService = nullptr;
  int nPresetNatType = -1;
};

// Records pSink as the application's callbacks (the last call wins), registers the services
// and the options' settings, opens the hash library in the configuration folder and starts the
// engine. Returns the facade, which the caller keeps whether the engine started or refused
// (EngineIsRunning tells); a call while the engine runs starts nothing more.
ITransmitLayerBase* EngineStart(ITransmitLayerSink* pSink, const ENGINE_START_OPTIONS& options);
bool EngineIsRunning();
// True once the query server has answered with the tracker lists (the tracker may not yet).
bool EngineHasTrackerList();
// Ends the engine; returns once its work thread and film-session threads are gone (every film
// saved and torn down), keeping no pointer to the caller's sink.
void EngineStop();

// A local file turned into a complete film in pCacheDir (a copy named after its hash, its
// progress file and block-hash table) and shared. Call while the engine runs. False with a
// reason when the file cannot be read or copied or the engine refuses the film. *pCancel (if
// given) set while the file is read or copied ends the seeding within a block: false with the
// reason EngineSeedCancelledReason(), no part of the copy left behind.
struct ENGINE_SEEDED_FILM {
  std::string strHashText;  // the film's 32-character info-hash text
  std::string strSavePath;  // where the copy lives
  uint64_t u64Size = 0;
  IFileSessionBase* pSession = nullptr;
  bool bNoRoom = false;  // failed: the cache folder's volume had no room for the copy
};
bool EngineSeedLocalFile(const char* pLocalPath, const char* pCacheDir, IFileSessionSink* pSink,
                         ENGINE_SEEDED_FILM& out, std::string& strError, const std::atomic<bool>* pCancel = nullptr);
const char* EngineSeedCancelledReason();

// Peers connected to a running film (0 when there is no such film).
int EngineGetConnectedPeers(const char* pHashText);
// Peers in a running film's set, connected or still connecting (0 when there is no such film).
int EngineGetFilmPeers(const char* pHashText);
// What keeps a running film from completing, as of its last pass over its peers (once a second).
struct ENGINE_FILM_TROUBLE {
  int nUnservedBlocks = 0;            // missing blocks that none of its connected peers can serve
  int nPeersDroppedForWrongData = 0;  // peers that sent wrong data (dropped, not taken again)
  bool bWholeWithoutHashList = false;  // every block is here, no block-hash list: not checked, not complete
  bool bSizeMismatch = false;          // a peer holds a film of this hash at another size
  bool bHashListMismatch = false;      // a block-hash list did not match the film's id at its size
  std::string strWriteFailedFile;     // the cache file whose write failed (empty: none did)
  bool bProgressWriteFailed = false;  // that file is the film's progress file
};
// False (and zeros) when there is no such film.
bool EngineGetFilmTrouble(const char* pHashText, ENGINE_FILM_TROUBLE& out);
// The peer id (40 lowercase hex digits) of a client of this family with this user id and
// application version number (1.0.0.0 is 0x01000000); bUdx: it advertises reliable-UDP links
// (and their encryption); bServerMode: the engine listens on a bind address of its own (a
// seed server), which sets the server-mode bit.
std::string EnginePeerIdHex(uint32_t uid, uint32_t version, bool bUdx = true, bool bServerMode = false);
// The user id an engine with this configuration folder keeps (profile.cfg), 0 when it has none
// yet (its first start registers one). Reads only.
uint32_t EngineStoredUID(const std::string& strConfigDir);
