// RtmpStoredRun: walks a run of stored RTMP messages (each self-contained: a full first header,
// its payload cut with one chunk size), such as a store block or its codec header data.
#pragma once

#include <cstdint>
#include <functional>

struct RtmpStoredMessage {
  uint32_t nOffset;  // where the message starts in the run
  uint32_t nSize;    // its bytes, headers included
  uint8_t nType;     // message type
  uint32_t nPayloadLen;
  uint8_t b0, b1;  // the first two payload bytes (0 when absent)

  // A video picture that starts a group (frame type 1), not a codec configuration.
  bool IsVideoKeyFrame() const;
  // Audio or video codec configuration (AVC/HEVC sequence header, AAC specific config).
  bool IsCodecConfig() const;
  bool IsMedia() const;
};

// Calls visit for each message in order until it returns false. False when the bytes are
// not such a run (a message without a full first header, cut otherwise, or incomplete).
bool WalkStoredMessages(const uint8_t* pData, uint32_t nLen, uint32_t chunkSize,
                        const std::function<bool(const RtmpStoredMessage&)>& visit);
