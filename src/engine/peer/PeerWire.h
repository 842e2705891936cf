// The length-prefixed peer messages: ids, sizes, the frame reader with its length cap and
// the per-message readers and builders. Pure functions over bytes, shared by CPerson and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tracker/TrackerPacket.h"

// Message ids.
enum : uint8_t {
  PEER_MSG_CHOKE = 0,
  PEER_MSG_UNCHOKE = 1,
  PEER_MSG_INTERESTED = 2,
  PEER_MSG_NOT_INTERESTED = 3,
  PEER_MSG_HAVE = 4,
  PEER_MSG_BITFIELD = 5,
  PEER_MSG_REQUEST = 6,
  PEER_MSG_PIECE = 7,
  PEER_MSG_CANCEL = 8,
  PEER_MSG_EMERGENCY_REQUEST = 9,
  PEER_MSG_UNHAVE = 10,
  PEER_MSG_PEER_INFO = 16,
  PEER_MSG_BAD_BLOCK_CHECK = 20,
  PEER_MSG_BAD_BLOCK_NOTIFY = 21,
  PEER_MSG_BLOCK_HASHES_READY = 22,
  PEER_MSG_LIMIT_SPEED = 23,
  PEER_MSG_PEER_LIST_REQ = 24,
  PEER_MSG_PEER_LIST_RSP = 25,
  PEER_MSG_STATUS = 26,
};

inline constexpr uint32_t kPeerPieceSize = 4096;
inline constexpr uint32_t kPeerPiecesPerBlock = 262144 / kPeerPieceSize;
// Piece message: 4-byte length, id, block, offset (13 bytes), data, optional trailer.
inline constexpr uint32_t kPieceHeaderLen = 13;
inline constexpr uint32_t kPieceSendBufLen = kPieceHeaderLen + kPeerPieceSize + 16;  // 4125
// The piece send buffer of a peer (13-byte header, 4096 bytes of data, room for a trailer).
inline constexpr uint32_t kPeerSendBufferLen = 4132;
// Largest request length served: one piece. A longer one would overflow the send buffer.
inline constexpr uint32_t kMaxRequestLen = kPeerPieceSize;
// Largest message length accepted (the 32-bit length field counts the id and payload).
// A bitfield of this size covers films of 256 GiB; every other message is far smaller.
inline constexpr uint32_t kMaxPeerMessageLen = 131072;
// Peer address records in one list reply or status message.
inline constexpr uint32_t kMaxPeerListRecords = 50;
inline constexpr uint32_t kMaxStatusRecords = 30;
// UIDs in one peer-list request.
inline constexpr uint32_t kMaxPeerListExcludes = 64;

// The text of a status result code ("" for 0, "Unknow Error" for unknown codes).
const char* TranslateZrsResultCode(uint32_t code);

// Frame state of the bytes at the front of a receive buffer.
enum class PeerFrame {
  kNeedMore,   // fewer than 4 bytes, or the whole message has not arrived yet
  kKeepAlive,  // a zero length (4 bytes to consume)
  kMessage,    // a whole message: id at data[4], total size 4 + length
  kTooLong,    // the length exceeds kMaxPeerMessageLen: a protocol error
};
// Looks at the front of a buffer; *pTotal gets 4 + length for kKeepAlive and kMessage.
PeerFrame PeekPeerFrame(const uint8_t* data, size_t len, uint32_t* pTotal);

// Readers of one whole message (data points at the length field, total = 4 + length).
// Each returns false when the message has the wrong size for its id.
struct PeerBlockRange {
  uint32_t block = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};
bool ReadPeerU32Msg(const uint8_t* data, uint32_t total, uint32_t* pValue);         // have, unhave, 20, 21, 23
bool ReadPeerRequestMsg(const uint8_t* data, uint32_t total, PeerBlockRange& out);  // 6, 8, 9
struct PeerPieceView {
  uint32_t block = 0;
  uint32_t offset = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // data bytes, trailer included
};
bool ReadPeerPieceMsg(const uint8_t* data, uint32_t total, PeerPieceView& out);
struct PeerAddrRecord {
  uint32_t natType = 0;
  uint32_t externalIp = 0;  // host order
  uint16_t externalPort = 0;
  uint32_t localIp = 0;
  uint16_t localPort = 0;
};
bool ReadPeerInfoMsg(const uint8_t* data, uint32_t total, PeerAddrRecord& out);
struct PeerListRequest {
  bool seedsOnly = false;
  std::vector<uint32_t> excludedUids;
};
// A length of 2 or more; (length - 2) / 4 UIDs, capped at kMaxPeerListExcludes; a remainder
// is ignored and never read past.
bool ReadPeerListRequestMsg(const uint8_t* data, uint32_t total, PeerListRequest& out);
// Message 25: count checked against the message length and kMaxPeerListRecords.
bool ReadPeerListReplyMsg(const uint8_t* data, uint32_t total, std::vector<ZRS_PEER_ADDR_INFO>& out);
// Message 26: code, and a count checked against the message length and kMaxStatusRecords.
bool ReadPeerStatusMsg(const uint8_t* data, uint32_t total, uint32_t* pCode, std::vector<ZRS_PEER_ADDR_INFO>& out);

// Builders: append one whole message to out.
void AppendPeerMsg(std::vector<uint8_t>& out, uint8_t id);
void AppendPeerU32Msg(std::vector<uint8_t>& out, uint8_t id, uint32_t value);
void AppendPeerRequestMsg(std::vector<uint8_t>& out, uint8_t id, uint32_t block, uint32_t offset, uint32_t length);
void AppendPeerBitfieldMsg(std::vector<uint8_t>& out, const std::vector<bool>& have);
void AppendPeerInfoMsg(std::vector<uint8_t>& out, const PeerAddrRecord& rec);
void AppendPeerListRequestMsg(std::vector<uint8_t>& out, bool seedsOnly, const std::vector<uint32_t>& excluded);
void AppendPeerListReplyMsg(std::vector<uint8_t>& out, const std::vector<ZRS_PEER_ADDR_INFO>& recs);
void AppendPeerStatusMsg(std::vector<uint8_t>& out, uint32_t code, const std::vector<ZRS_PEER_ADDR_INFO>& recs);
// Request, emergency request or cancel message (17 bytes) into msg17.
inline constexpr uint32_t kPeerRequestMsgLen = 17;
void PutPeerRequestMsg(uint8_t* msg17, uint8_t id, uint32_t block, uint32_t offset, uint32_t length);
// Piece message header into hdr13 for a piece of dataLen bytes plus trailerLen.
void PutPeerPieceHeader(uint8_t* hdr13, uint32_t block, uint32_t offset, uint32_t dataLen, uint32_t trailerLen);
// Size in bytes of a bitfield for nBlocks blocks.
inline uint32_t PeerBitfieldBytes(uint32_t nBlocks) { return (nBlocks + 7) / 8; }
