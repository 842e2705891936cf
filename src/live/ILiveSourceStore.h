// ILiveSourceStore: what the RTMP source client feeds into a channel's stream store: the
// source's raw messages (chunk headers included), its codec header, metadata and bitrate.
#pragma once

#include <cstdint>

#include "live/LiveMetaData.h"

// Flags of WriteRtmpPacket. Bit 2 marks a video key frame; the store reads no other bit.
enum : uint32_t {
  kLivePacketVideo = 0x1,
  kLivePacketAggregate = 0x2,
  kLivePacketKeyFrame = 0x4,
  kLivePacketVideoKeyFrame = kLivePacketVideo | kLivePacketKeyFrame,
  kLivePacketAudio = 0x100,
};

class ILiveSourceStore {
 public:
  // Replaces the raw copy of the source's "onMetaData" message.
  virtual void SetMetaData(const uint8_t* pData, uint32_t nLen) = 0;
  // Replaces the 24-byte stream record.
  virtual void SetMetaData(const _stMetaData& metaData) = 0;
  // Appends to (bAppend and header data present) or replaces the codec header data.
  virtual void SetHeaderData(const uint8_t* pData, uint32_t nLen, bool bAppend) = 0;
  // Appends one message of the stream.
  virtual void WriteRtmpPacket(uint32_t nFlags, const uint8_t* pData, uint32_t nLen) = 0;
  // The source's measured rate in bytes per second.
  virtual void SetRealBitrateFromSource(uint32_t nBytesPerSecond) = 0;

 protected:
  ~ILiveSourceStore() = default;
};
