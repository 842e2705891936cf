/*
 * Builds the bytes a peer puts on the wire, in vectors that belong to the caller. Handshake
 * returns a fresh 68-byte block, while the Append functions add to the end of the given vector, so
 * messages queue in call order. They write their 32-bit numbers through PutBE32, high byte first
 * whatever the host's order. Made-up bytes come from the caller's generator, so the same generator
 * state gives the same bytes.
 */
#include "doubles/hostilepeer/HostileWire.h"

#include <cstring>
#include <string>

#include "engine/EngineAssembly.h"

namespace hostile {

namespace {
void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
}  // namespace

std::vector<uint8_t> Handshake(const uint8_t* infoHash20, uint32_t uid) {
  std::vector<uint8_t> hs(68, 0);
  hs[0] = 19;
  std::memcpy(&hs[1], "ZorelPeers protocol", 19);
  hs[21] = 1;  // we started the contact
  hs[24] = 7;  // MD5 and CRC-32 piece trailers
  std::memcpy(&hs[28], infoHash20, 20);
  const std::string hex = EnginePeerIdHex(uid, 0x01000000);
  // Two hex digits make one byte of the peer id; a shorter string leaves the remaining bytes zero.
  for (size_t i = 0; i < 20 && 2 * i + 1 < hex.size(); ++i)
    hs[48 + i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return hs;
}

void AppendMessage(std::vector<uint8_t>& out, uint8_t id, std::initializer_list<uint32_t> words) {
  PutBE32(out, static_cast<uint32_t>(1 + 4 * words.size()));
  out.push_back(id);
  for (uint32_t w : words) PutBE32(out, w);
}

void AppendKeepAlive(std::vector<uint8_t>& out) { PutBE32(out, 0); }

void AppendBitfield(std::vector<uint8_t>& out, uint32_t blocks) {
  const uint32_t bytes = (blocks + 7) / 8;
  PutBE32(out, 1 + bytes);
  out.push_back(kMsgBitfield);
  for (uint32_t i = 0; i < bytes; ++i) {
    // The high bit is the lowest block. With 10 blocks the second byte has left = 2, and 0xFF00 >>
    // 2 cut to a byte is 0xC0, so the spare bits stay clear.
    const uint32_t left = blocks - 8 * i;
    out.push_back(left >= 8 ? 0xFF : static_cast<uint8_t>(0xFF00u >> left));
  }
}

void AppendPiece(std::vector<uint8_t>& out, uint32_t block, uint32_t offset, uint32_t length, std::mt19937_64& rng) {
  PutBE32(out, 9 + length);
  out.push_back(kMsgPiece);
  PutBE32(out, block);
  PutBE32(out, offset);
  for (uint32_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(rng()));
}

void AppendGarbage(std::vector<uint8_t>& out, size_t n, std::mt19937_64& rng) {
  static constexpr uint32_t kHuge[] = {0x7FFFFFFFu, 0xFFFFFFFFu, 0x01000000u, 0xFFFFFFF0u};
  // Chunks go in whole, so the result may pass n by up to 63 bytes.
  const size_t end = out.size() + n;
  while (out.size() < end) {
    const uint64_t r = rng();
    switch (r % 4) {
      case 0: PutBE32(out, kHuge[(r >> 8) % 4]); break;
      case 1:  // an unknown id claiming a huge length
        PutBE32(out, kHuge[(r >> 8) % 4]);
        out.push_back(static_cast<uint8_t>(30 + (r >> 16) % 200));
        break;
      default:
        for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(rng()));
        break;
    }
  }
}

// Widened to 64 bits before multiplying, so large films do not wrap. For a size of 10000, piece 2
// of block 0 starts at 8192 and has 1808 bytes; piece 3 gives 0.
uint32_t FILM_GEOMETRY::PieceLen(uint32_t block, uint32_t piece) const {
  const uint64_t start = static_cast<uint64_t>(block) * kBlockSize + static_cast<uint64_t>(piece) * kPieceSize;
  if (start >= u64Size) return 0;
  const uint64_t left = u64Size - start;
  return left < kPieceSize ? static_cast<uint32_t>(left) : kPieceSize;
}

}  // namespace hostile
