// CTrackerDouble: a tracker for tests (logon and keep-alive replies, peer lists of announcers and
// seeds, relays between the peers logged on over UDP, TCP and the port-80 form, acknowledgements,
// and per-user reported NAT types and external addresses).
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "doubles/common/DoubleServer.h"
#include "engine/tracker/TrackerPacket.h"

namespace vexo_double {

struct TrackerDoubleConfig {
  std::string ip = "127.0.0.1";
  uint16_t port = 8080;        // UDP and TCP
  uint16_t fallbackPort = 80;  // TCP behind the preamble; 0 = none
  // Logon reply.
  uint32_t keepAliveInterval = 180;
  uint32_t offlineTimeout = 900;
  uint32_t miniInterval = 30;
  uint32_t relayMode = 1;
  uint32_t headerCrypt = 1;
  uint32_t announceInterval = 1200;
  uint32_t trackerValue1 = 0, trackerValue2 = 0;
  uint16_t featureWord = 0x01BC;       // every support and use bit but TCP first
  std::string strategy;                // sent from byte 70 when not empty
  int logonReplyLen = 0;               // cut the reply to this many bytes (0 = whole)
  bool offsetForm = false;             // announce replies in the offset form
  int announcerNat = -1;               // NAT type listed for announcers (-1: as they announced)
  bool trace = false;                  // one stderr line per logon and per relayed message
  uint32_t announceReplyIdOffset = 0;  // replies carry one of the 8 ids from the announce's
  // What the tracker reports of a user (by user id): its NAT type and external address in the
  // peer lists it hands out, and the external address in that user's own logon and keep-alive
  // replies. Users not named are reported as they announced and as their datagrams came.
  struct Reported {
    uint16_t natType = 0;
    ZrsAddr external;
  };
  std::map<uint32_t, Reported> reported;
  // Users (by user id) whose announces the tracker keeps to itself: named in no peer list.
  std::set<uint32_t> unlisted;
};

class CTrackerDouble : public CDoubleServer {
 public:
  enum { kTagMain = 1, kTagFallback = 2 };
  enum Transport { kUdp = 0, kTcp = 1, kTcp80 = 2 };

  struct Received {
    uint32_t action = 0;
    uint32_t tid = 0;
    Transport transport = kUdp;
    bool header = false;
    std::string preamble;
    sockaddr_in from{};
    std::vector<uint8_t> body;
  };

  explicit CTrackerDouble(const TrackerDoubleConfig& cfg);
  // Binds every socket and starts; false when one cannot be bound.
  bool Start();

  // A peer that every announce reply for the hash lists (a finished film never announces).
  void AddSeed(const uint8_t hash20[20], const ZrsPeerRecord& peer);
  // A system pop-up record put into the next keep-alive reply.
  void QueuePopUp(const ZrsPopRecord& pop);
  // A live channel's tracker list: the next event-2 announce for the hash gets the tracker-list form.
  void SetLiveTrackers(const uint8_t hash20[20], const std::vector<uint32_t>& ips);
  // Changes the configuration under the server's lock (it may be running).
  void Configure(const std::function<void(TrackerDoubleConfig&)>& change) {
    std::lock_guard<std::recursive_mutex> g(m_mu);
    change(m_cfg);
  }

  std::vector<Received> GetReceived();
  int Count(uint32_t action, int transport = -1);
  // Sends a relayed-looking message straight to an address (to test what the client accepts).
  void SendRaw(const std::vector<uint8_t>& body, const sockaddr_in& to);

 protected:
  void OnDatagram(int tag, const uint8_t* data, int len, const sockaddr_in& from) override;
  bool OnFrame(Conn& c, const uint8_t* frame, int len) override;

 private:
  struct Peer {
    ZrsPeerRecord rec;
    bool overTcp = false;
    int connId = 0;
    sockaddr_in udpFrom{};
  };
  struct Reply {
    std::vector<uint8_t> body;
  };
  void Handle(const std::vector<uint8_t>& body, bool header, Transport t, const sockaddr_in& from, int connId,
              const std::string& preamble);
  void Answer(const std::vector<uint8_t>& body, bool header, Transport t, const sockaddr_in& to, int connId);
  std::vector<uint8_t> LogonReply(uint32_t tid, const sockaddr_in& from, const uint8_t* peerId);
  std::vector<uint8_t> KeepAliveReply(uint32_t tid, const sockaddr_in& from, const uint8_t* peerId);
  // The external address a user's own replies carry.
  ZrsAddr ExternalOf(const sockaddr_in& from, const uint8_t* peerId) const;
  // A peer record as the tracker reports it.
  ZrsPeerRecord Reported(const ZrsPeerRecord& r) const;
  std::vector<uint8_t> AnnounceReply(uint32_t tid, const std::array<uint8_t, 20>& hash,
                                     const std::array<uint8_t, 20>& requester);

  // Peer records one announce reply carries at most (what fits in the client's 1536-byte read).
  static constexpr size_t kMaxListed = 40;

  TrackerDoubleConfig m_cfg;
  uint64_t m_nReplies = 0;
  std::vector<Received> m_vecReceived;
  std::map<std::array<uint8_t, 20>, Peer> m_mapPeers;  // by peer id: where it logged on from
  std::map<std::array<uint8_t, 20>, std::vector<ZrsPeerRecord>> m_mapAnnouncers;
  std::map<std::array<uint8_t, 20>, std::vector<ZrsPeerRecord>> m_mapSeeds;
  std::map<std::array<uint8_t, 20>, std::vector<uint32_t>> m_mapLive;
  std::vector<ZrsPopRecord> m_vecPops;
};

}  // namespace vexo_double
