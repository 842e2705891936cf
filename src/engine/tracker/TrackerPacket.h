// Bodies of the tracker protocol: every packet the engine sends to trackers, the statistics
// server and peers, built into a caller's buffer, and length-checked readers for the replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "port/WireCursor.h"

class CZrIdea;

// Actions (bytes 8 to 11 of every body).
enum : uint32_t {
  ZRS_ACT_ANNOUNCE = 1,
  ZRS_ACT_LOGON = 10,
  ZRS_ACT_LOGOUT = 11,
  ZRS_ACT_KEEPALIVE = 20,
  ZRS_ACT_RELAY_MSG = 21,
  ZRS_ACT_MINI_KEEPALIVE = 23,
  ZRS_ACT_PEER_MSG = 50,
  ZRS_ACT_STAT_REPORT = 51,
  ZRS_ACT_ACK = 255,
};

// Protocol id of the body header (bytes 0 to 7); the logon carries 7200 in bytes 4 to 7.
constexpr uint32_t ZRS_PROTOCOL_ID_HIGH = 0x00000417u;
constexpr uint32_t ZRS_PROTOCOL_ID_LOW = 0x27101980u;
constexpr uint32_t ZRS_PROTOCOL_ID_LOGON_LOW = 7200u;

constexpr int ZRS_HEAD_LEN = 16;       // protocol id, action, transaction id
constexpr int ZRS_BODY_HEAD_LEN = 36;  // ... and the 20-byte peer id or info hash
constexpr int ZRS_ACK_LEN = 16;
constexpr int ZRS_LOGON_LEN = 62;
constexpr int ZRS_LOGOUT_LEN = 40;
constexpr int ZRS_KEEPALIVE_LEN = 78;
constexpr int ZRS_KEEPALIVE_DETAIL_LEN = 110;
constexpr int ZRS_KEEPALIVE_MAX_IDS = 100;  // per list of the system-message record
constexpr int ZRS_MINI_KEEPALIVE_LEN = 42;
constexpr int ZRS_ANNOUNCE_LEN = 116;
constexpr int ZRS_PEER_MSG_LEN = 64;
constexpr int ZRS_STAT_REPORT_LEN = 44;
constexpr int ZRS_PEER_RECORD_LEN = 34;      // peer records of announce replies
constexpr int ZRS_PEER_ADDR_INFO_LEN = 36;   // little-endian peer address records
constexpr int ZRS_LOGON_REPLY_MIN_LEN = 56;  // up to the kept flag at 52 to 55
constexpr int ZRS_KEEPALIVE_REPLY_MIN_LEN = 24;
constexpr int ZRS_ANNOUNCE_REPLY_MIN_LEN = 28;

// Kinds of peer messages (bytes 56 to 59 of actions 21 and 50).
enum : uint32_t {
  ZRS_MSG_DOWNLOAD_REQ = 1,
  ZRS_MSG_DOWNLOAD_RSP = 2,
  ZRS_MSG_USE_RELAY = 3,
  ZRS_MSG_RETRY_CONNECT = 4,
  ZRS_MSG_DOWNLOAD_RSP2 = 5,
};

// Logon reply feature word bits.
enum : uint16_t {
  ZRS_FEATURE_HEADER_CRYPT_USE = 1u << 2,
  ZRS_FEATURE_HEADER_CRYPT_SUPPORT = 1u << 3,
  ZRS_FEATURE_UDX_PROTOCOL_USE = 1u << 4,
  ZRS_FEATURE_UDX_PROTOCOL_SUPPORT = 1u << 5,
  ZRS_FEATURE_TCP_FIRST = 1u << 6,
  ZRS_FEATURE_UDX_ENCRYPT_USE = 1u << 7,
  ZRS_FEATURE_UDX_ENCRYPT_SUPPORT = 1u << 8,
};

// IPv4 values are host-order numbers (a.b.c.d = a<<24 | b<<16 | c<<8 | d), ports host order.
struct ZrsAddr {
  uint32_t ip = 0;
  uint16_t port = 0;
};

struct ZrsLogonBody {
  uint8_t peerId[20] = {};
  ZrsAddr external;
  ZrsAddr local;
  uint32_t operChap = 0;
  uint32_t subOperChap = 0;
  uint16_t installDays = 0;
};

struct ZrsKeepAliveDetails {
  bool flags[5] = {};  // sent in bits 1, 2, 3, 9 and 10
  int values[8] = {};
  std::vector<uint16_t> popIds;  // each list is cut to ZRS_KEEPALIVE_MAX_IDS
  std::vector<uint16_t> textIds;
};

struct ZrsKeepAliveBody {
  uint8_t peerId[20] = {};
  uint16_t natType = 0;
  ZrsAddr external;
  ZrsAddr local;
  uint32_t uptimeSeconds = 0;
  uint16_t avgBpsIn = 0, avgBpsOut = 0, avgBpsResIn = 0;
  uint16_t connCount = 0, resConnCount = 0;
  uint16_t installDays = 0;
  const ZrsKeepAliveDetails* details = nullptr;  // null: the application gave none
};

struct ZrsAnnounceBody {
  uint8_t hash[20] = {};
  uint8_t peerId[20] = {};
  uint64_t first = 0;   // bytes held
  uint64_t second = 0;  // bytes uploaded
  uint64_t third = 0;   // bytes missing
  uint32_t event = 0;
  uint16_t natType = 0;
  ZrsAddr external;
  ZrsAddr local;
  bool flags[6] = {};
  uint32_t value = 0;
  const uint8_t* extra = nullptr;
  int extraLen = 0;
};

// Builders: write the body into out (cap bytes) and return its length, or 0 when it does not fit
// or an argument is out of range. Nothing is written past cap.
int ZrsBuildLogon(const ZrsLogonBody& b, uint32_t tid, uint8_t* out, int cap);
int ZrsBuildLogout(const uint8_t peerId[20], uint16_t natType, uint32_t tid, uint8_t* out, int cap);
int ZrsBuildKeepAlive(const ZrsKeepAliveBody& b, uint32_t tid, uint8_t* out, int cap);
int ZrsBuildMiniKeepAlive(const uint8_t peerId[20], ZrsAddr external, uint32_t tid, uint8_t* out, int cap);
int ZrsBuildAck(uint32_t tid, uint8_t* out, int cap);
int ZrsBuildAnnounce(const ZrsAnnounceBody& b, uint32_t tid, uint8_t* out, int cap);
// action is ZRS_ACT_PEER_MSG (straight to the peer) or ZRS_ACT_RELAY_MSG (through a tracker).
int ZrsBuildPeerMsg(uint32_t action, uint32_t tid, const uint8_t sender[20], const uint8_t target[20], uint32_t kind,
                    const uint8_t* payload, int payloadLen, uint8_t* out, int cap);
int ZrsBuildStatReport(uint32_t tid, const uint8_t peerId[20], uint16_t reportType, const uint8_t* payload,
                       int payloadLen, uint8_t* out, int cap);

// Readers. Each checks every length before it reads and returns false for a body it refuses.
struct ZrsHead {
  uint32_t action = 0;
  uint32_t tid = 0;
};
bool ZrsParseHead(const uint8_t* data, int len, ZrsHead& out);
// True when bytes 0 to 3 are the protocol id's first word (a plain, not enciphered, body).
bool ZrsStartsWithProtocolId(const uint8_t* data, int len);
// Opens a packet as ZrsOpenEnvelope does, but a packet whose first word is already the
// protocol id is taken as a plain body (the body of a packet the engine enveloped itself).
int ZrsRecoverBody(uint8_t* pkt, int len, const CZrIdea& defaultCipher, int& bodyOffset);

struct ZrsLogonReply {
  ZrsAddr external;
  uint32_t keepAliveInterval = 0;
  uint32_t offlineTimeout = 0;
  uint32_t miniInterval = 0;  // as sent; the session raises values below 5
  uint32_t relayMode = 0;
  uint32_t headerEncipher = 0;
  uint32_t keptFlag = 0;
  bool hasAnnounceInterval = false;
  uint32_t announceInterval = 0;
  bool hasTrackerValues = false;
  uint32_t trackerValue1 = 0, trackerValue2 = 0;
  bool hasFeatureWord = false;
  uint16_t featureWord = 0;
  bool hasStrategy = false;
  std::string strategy;  // INI text, up to its zero byte or the end of the packet
};
bool ZrsParseLogonReply(const uint8_t* data, int len, ZrsLogonReply& out);

struct ZrsPopRecord {
  uint16_t msgId = 0;
  uint32_t value = 0;
  uint16_t v10 = 0, v12 = 0, v14 = 0, v16 = 0;
  bool flag = false;
  std::string text1, text2, text3;
};
struct ZrsKeepAliveReply {
  ZrsAddr external;
  int recordCount = 0;             // as announced in bytes 36 and 37
  std::vector<ZrsPopRecord> pops;  // kind 1 records
  int recordsRead = 0;             // records of every kind that were whole
  bool truncated = false;          // a record was refused and ended the parsing
};
bool ZrsParseKeepAliveReply(const uint8_t* data, int len, ZrsKeepAliveReply& out);

struct ZrsPeerRecord {
  uint8_t peerId[20] = {};
  uint16_t natType = 0;
  ZrsAddr external;
  ZrsAddr local;
};
struct ZrsAnnounceReply {
  uint32_t value1 = 0;  // bytes 20 to 23
  uint32_t value2 = 0;  // bytes 24 to 27
  bool offsetForm = false;
  uint8_t flags = 0;     // byte 33 in the offset form, else 0
  int recordOffset = 0;  // absolute offset of the first peer record
  int recordCount = 0;   // whole records between recordOffset and the end
};
constexpr uint8_t ZRS_ANNOUNCE_FLAG_LIVE_TRACKERS = 0x02;
bool ZrsParseAnnounceReply(const uint8_t* data, int len, ZrsAnnounceReply& out);
// Reads record i of a parsed reply; false when it lies outside the packet.
bool ZrsGetPeerRecord(const uint8_t* data, int len, const ZrsAnnounceReply& r, int i, ZrsPeerRecord& out);

struct ZrsPeerMsg {
  uint32_t action = 0;
  uint32_t tid = 0;
  uint8_t sender[20] = {};
  uint8_t target[20] = {};
  uint32_t kind = 0;
  const uint8_t* payload = nullptr;
  int payloadLen = 0;
};
bool ZrsParsePeerMsg(const uint8_t* data, int len, ZrsPeerMsg& out);

struct ZrsStatReport {
  uint32_t tid = 0;
  uint8_t peerId[20] = {};
  uint16_t reportType = 0;
  const uint8_t* payload = nullptr;
  int payloadLen = 0;
};
bool ZrsParseStatReport(const uint8_t* data, int len, ZrsStatReport& out);

// TCP frames of the tracker link (both directions): a 4-byte big-endian length that includes the
// 8-byte frame head, a second word, then one enveloped packet. Calls onFrame for every whole
// frame at the start of buf and returns the bytes they take, or -1 when a frame length is
// refused (below the frame head plus a body head, or above maxFrame), which cannot be
// resynchronised.
constexpr int ZRS_TCP_FRAME_HEAD = 8;
template <typename Byte, typename OnFrame>
int ZrsTakeTcpFrames(Byte* buf, int len, int maxFrame, OnFrame&& onFrame) {
  int pos = 0;
  for (;;) {
    CWireReader head(buf + pos, len - pos);
    const uint32_t frameLen = head.GetBE32();
    if (!head.ok()) break;
    if (frameLen < static_cast<uint32_t>(ZRS_TCP_FRAME_HEAD + ZRS_HEAD_LEN) ||
        frameLen > static_cast<uint32_t>(maxFrame))
      return -1;
    if (static_cast<uint32_t>(len - pos) < frameLen) break;
    onFrame(buf + pos, static_cast<int>(frameLen));
    pos += static_cast<int>(frameLen);
  }
  return pos;
}

// The 36-byte little-endian peer address record of second responses and status messages.
struct ZRS_PEER_ADDR_INFO {
  uint8_t peerId[20] = {};
  uint32_t externalIp = 0;
  uint32_t localIp = 0;
  uint16_t externalPort = 0;
  uint16_t localPort = 0;
  uint16_t natType = 0;
};
void ZrsPutPeerAddrInfo(const ZRS_PEER_ADDR_INFO& info, uint8_t out[ZRS_PEER_ADDR_INFO_LEN]);
void ZrsGetPeerAddrInfo(const uint8_t in[ZRS_PEER_ADDR_INFO_LEN], ZRS_PEER_ADDR_INFO& info);
// The same record at a cursor, which fails when the record does not fit.
void ZrsPutPeerAddrInfo(CWireWriter& w, const ZRS_PEER_ADDR_INFO& info);
void ZrsGetPeerAddrInfo(CWireReader& r, ZRS_PEER_ADDR_INFO& info);
