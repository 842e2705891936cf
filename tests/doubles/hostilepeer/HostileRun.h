// One hostile run: many links to one seeding peer, each driven by its mode on one epoll loop
// until the time is up or SIGINT/SIGTERM arrives, with the figures of each mode at the end.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "doubles/hostilepeer/HostileWire.h"

namespace hostile {

enum class Mode {
  kSilent,
  kGarbage,
  kSquat,
  kBadBlock,
  kNoRead,
  kFlood,
  kIdle,
  kRepeat,
  kLiar,
  kTrickle,
  kLate,
  kMute,
  kBadList,
  kMuteList,
  kKeepList,
  kAsk,
  kAskAfter,
  kAskApart
};
inline constexpr int kModeCount = 18;
const char* ModeName(Mode m);
// "silent", "garbage", "squat", "badblock", "noread", "flood", "idle", "repeat", "liar",
// "trickle", "late", "mute", "badlist", "mutelist", "keeplist", "ask", "askafter", "askapart"; false
// for any other text.
bool ModeFromName(const std::string& name, Mode& out);

struct HOSTILE_OPTIONS {
  sockaddr_in target{};       // the seeder's TCP listener (a 127.x address)
  uint8_t infoHash[20] = {};  // the film it seeds
  FILM_GEOMETRY film;
  std::vector<Mode> modes;
  int linksPerMode = 16;
  uint32_t firstSource = 0x7F000A01;  // 127.0.10.1, host order: link i binds firstSource + i % sources
  int sources = 64;
  double seconds = 0;         // 0: until SIGINT or SIGTERM
  uint32_t firstUid = 70000;  // made-up user ids, one per link and connect
  uint64_t seed = 1;
  int reconnectMs = 50;  // a link the seeder closed connects again after this long
  std::string filmPath;  // the film's bytes, for the slow modes' pieces (none: zero bytes)
  uint32_t trickleBps = 4;  // what a trickling link sends a second
  std::string startFifo;  // a named pipe: the links open once it can be read (empty: at once)
};

struct MODE_FIGURES {
  uint64_t connects = 0;      // connects started
  uint64_t established = 0;   // connects that completed
  uint64_t failed = 0;        // connects refused or failed
  uint64_t closedByPeer = 0;  // established links the seeder ended
  uint64_t bytesOut = 0, bytesIn = 0;
  uint64_t answered = 0;  // links that received anything
  uint64_t lies = 0;      // made-up pieces sent (liar)
  uint64_t requests = 0;  // requests taken (the slow modes)
};

class CHostileRun {
 public:
  explicit CHostileRun(const HOSTILE_OPTIONS& o);
  ~CHostileRun();
  // Runs until the time is up or a stop signal (blocked by the caller) arrives. False with a
  // message when the loop cannot start.
  bool Run();
  void Print(FILE* f) const;

 private:
  struct LINK {
    Mode mode = Mode::kSilent;
    int fd = -1;
    bool connected = false;
    bool answered = false;
    uint32_t source = 0;
    uint64_t reconnectAtMs = 0;  // 0: not waiting
    std::vector<uint8_t> out;    // bytes still to write
    size_t outPos = 0;
    uint32_t cursor = 0;      // the next block or piece the mode names
    std::vector<uint8_t> in;  // the liar's unread bytes from the peer
    bool skippedHandshake = false;
    // The slow modes: requests taken and not answered yet, and when the next bytes go.
    std::vector<std::array<uint32_t, 3>> pending;  // block, offset, length
    std::vector<uint8_t> piece;                    // the rest of the piece on its way (trickle)
    uint64_t nextSendMs = 0;
    uint64_t trickleStartMs = 0;  // trickle: when the link began sending at its rate
    uint64_t trickleSent = 0;     // and the bytes it sent since
  };
  // The liar answers each request with a piece of made-up bytes.
  void TakeBytes(LINK& l, const uint8_t* p, size_t n);
  // ask, askafter and askapart: block 0's pieces asked for, a batch's worth.
  void AppendBlockZeroRequests(LINK& l);
  // The slow modes: what falls due now goes out (trickle: trickleBps bytes a second, 4 unless
  // set; late: one whole piece every 20 s; mute: nothing).
  void SlowTurn(LINK& l, uint64_t now);
  std::vector<uint8_t> PieceOfFilm(const std::array<uint32_t, 3>& r) const;
  bool Connect(LINK& l);
  bool StopSignalled();  // a SIGINT or SIGTERM waits in the signal descriptor (it is taken)
  // Waits until the start pipe can be read; false when a stop signal came first.
  bool WaitForStart();
  void Close(LINK& l, bool byPeer);
  void OnEvent(LINK& l, uint32_t events);
  void Refill(LINK& l);    // the mode's next bytes when nothing is left to write
  void FlushOut(LINK& l);  // writes until the socket would block
  void Watch(LINK& l);     // the epoll events the mode waits for now
  uint64_t NowMs() const;

  HOSTILE_OPTIONS m_opt;
  std::vector<LINK> m_links;
  MODE_FIGURES m_fig[kModeCount];
  std::mt19937_64 m_rng;
  int m_epoll = -1;
  int m_signal = -1;
  int m_filmFd = -1;
  uint32_t m_nextUid;
};

}  // namespace hostile
