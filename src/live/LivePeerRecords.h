// The stream records peers of a live channel exchange: the stream generation (DataID) and the
// head of an availability list (BitField), little-endian as on the wire, and the list's bit set.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "live/LiveMetaData.h"  // asserts the little-endian host the records rely on

#pragma pack(push, 1)
// Payload of a DataID message: the generation and the block and piece sizes in KB.
struct stLiveDataID {
  uint64_t llDataID;
  uint16_t wBlockKB;
  uint16_t wPieceKB;
  uint32_t dwReserved;  // zero
};

// Head of a BitField message; n availability entries of 3 bytes follow its entry count.
struct stLiveBitField {
  int32_t nReserved;  // zero
  uint32_t dwFirstChunkSize;
  uint32_t dwChunkSize;
  uint16_t wAvgBitrateKB;  // KB per second
  uint16_t wMaxBufSeconds;
  uint64_t llStartID;  // the block id of data entry 0 (list position 2)
};
#pragma pack(pop)

static_assert(sizeof(stLiveDataID) == 16, "sizeof(stLiveDataID) == 16");
static_assert(sizeof(stLiveBitField) == 24, "sizeof(stLiveBitField) == 24");
static_assert(offsetof(stLiveBitField, wAvgBitrateKB) == 12 && offsetof(stLiveBitField, llStartID) == 16,
              "stLiveBitField field offsets");

// Positions of a peer's availability list: entry i of the list (the metadata and header
// entries included) is position i. Entries past the last position are ignored.
constexpr size_t kLiveBitFieldPositions = 2048;
using LiveBitSet = std::bitset<kLiveBitFieldPositions>;
