// The bytes a hostile peer sends, built from the client's side of the peer wire: the plain
// 68-byte handshake, length-prefixed messages, and garbage with huge length prefixes.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace hostile {

inline constexpr uint32_t kBlockSize = 262144;
inline constexpr uint32_t kPieceSize = 4096;

// Message ids of the peer wire this tool sends.
enum : uint8_t {
  kMsgUnchoke = 1,
  kMsgInterested = 2,
  kMsgNotInterested = 3,
  kMsgHave = 4,
  kMsgBitfield = 5,
  kMsgRequest = 6,
  kMsgPiece = 7,
  kMsgCancel = 8,
  kMsgEmergencyRequest = 9,
  kMsgBadBlockCheck = 20,
};

// The plain handshake ("ZorelPeers protocol", started-by-us set, piece checks 7) naming the
// film and the peer id of an own-family client with this user id.
std::vector<uint8_t> Handshake(const uint8_t* infoHash20, uint32_t uid);
// Appends one message: u32 big-endian length (id and payload), the id, the payload words
// (each u32 big-endian).
void AppendMessage(std::vector<uint8_t>& out, uint8_t id, std::initializer_list<uint32_t> words);
// Appends a bitfield naming every one of the film's blocks.
void AppendBitfield(std::vector<uint8_t>& out, uint32_t blocks);
// Appends a piece message (block, offset) carrying length made-up bytes.
void AppendPiece(std::vector<uint8_t>& out, uint32_t block, uint32_t offset, uint32_t length, std::mt19937_64& rng);
// Appends a keep-alive (a zero length).
void AppendKeepAlive(std::vector<uint8_t>& out);
// Appends about n bytes of garbage: random bytes broken by length prefixes far beyond any
// message (2^31 - 1, 2^32 - 1, 2^24) and by messages of unknown ids that claim such lengths.
void AppendGarbage(std::vector<uint8_t>& out, size_t n, std::mt19937_64& rng);

// The film's geometry as the wire addresses it.
struct FILM_GEOMETRY {
  uint64_t u64Size = 0;
  uint32_t Blocks() const { return static_cast<uint32_t>((u64Size + kBlockSize - 1) / kBlockSize); }
  // Piece p of block b: its byte length (0 past the film's end).
  uint32_t PieceLen(uint32_t block, uint32_t piece) const;
};

}  // namespace hostile
