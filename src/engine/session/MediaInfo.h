// Media index locator: looks into a film's first block to find where its index (seek table)
// lies and how many bytes per second it plays. Static functions over a bounded byte buffer.
#pragma once

#include <cstdint>

class CMediaInfo {
 public:
  // Every function reads only data[0 .. nLen): an object or box past the buffer counts as
  // absent. Multi-byte values are big-endian except ASF's, which are little-endian.

  // RealMedia: index offset from the properties object (0 when the buffer is not RealMedia).
  static uint64_t GetRmIndexOffsetAndRate(const uint8_t* data, uint32_t nLen, uint32_t& nByteRate, uint32_t& nDuration);
  // ASF (WMV, WMA): offset of the index after the data object, only for a seekable file.
  static uint64_t GetAsfIndexOffsetAndRate(const uint8_t* data, uint32_t nLen, uint64_t u64FileSize,
                                           uint32_t& nByteRate, uint32_t& nDuration);
  // Copies up to min(copyLength, 1024) bytes of the object at nPos (from copyFrom within it)
  // into pBuffer when given, checks its GUID unless bNoCheck, returns its size and the 64-bit
  // little-endian field at byte u64Value's offset (when nValueAt is not 0). False when the
  // object does not fit in the buffer or its GUID differs.
  static bool ReadAsfObjectToBuffer(const uint8_t* data, uint32_t nLen, const uint8_t* guid, uint64_t nPos,
                                    uint64_t& u64ObjectSize, uint8_t* pBuffer, uint32_t nCopyFrom, uint64_t& u64Value,
                                    uint32_t nValueAt, uint32_t nCopyLength, bool bNoCheck);
  // MPEG audio: true with the byte rate of the first Layer III frame header found.
  static bool GetMp3Rate(const uint8_t* data, uint32_t nLen, uint64_t u64FileSize, uint32_t& nByteRate);
  // Matroska: offset of the Cues element named by the first SeekHead (0 = none).
  static uint64_t GetMkvIndexOffsetAndRate(const uint8_t* data, uint32_t nLen, uint64_t u64FileSize,
                                           uint32_t& nByteRate);
  // MP4: byte rate only (from 'mvhd' when a sync-sample table exists); returns 0.
  static uint64_t GetMp4IndexOffsetAndRate(const uint8_t* data, uint32_t nLen, uint64_t u64FileSize,
                                           uint32_t& nByteRate, uint32_t& nDuration);
  // FLV: byte rate only, from the script tag's metadata; returns 0.
  static uint64_t GetFlvIndexOffsetAndRate(const uint8_t* data, uint32_t nLen, uint64_t u64FileSize,
                                           uint32_t& nByteRate, uint32_t& nDuration, uint32_t& nScriptEnd,
                                           bool& bHasVideo, bool& bHasAudio);
  // Big-endian 32-bit value at data (4 bytes must be readable).
  static void GetByteByMem(uint32_t& nOut, const uint8_t* data);
};
