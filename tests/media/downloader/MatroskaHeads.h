// Heads of Matroska and RealMedia files made byte by byte for the index look-up tests: a SeekHead
// that names the Cues at a chosen position, and a PROP chunk with a chosen index offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dltest {

// EBML header, Segment, SeekHead (Info and Cues entries; the Cues SeekPosition width bytes wide),
// then Void filler. *seekHead gets the SeekHead's offset.
std::vector<uint8_t> MatroskaHead(uint64_t cuePosition, int width, size_t* seekHead);
// ".RMF" chunk of 18 bytes, then a PROP chunk whose index offset field holds indexOffset.
std::vector<uint8_t> RealMediaHead(uint32_t indexOffset);

}  // namespace dltest
