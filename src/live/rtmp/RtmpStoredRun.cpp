#include "live/rtmp/RtmpStoredRun.h"

#include "live/rtmp/RtmpPacket.h"
#include "port/WireCursor.h"

namespace {

constexpr uint8_t kCodecAvc = 7;
constexpr uint8_t kCodecHevc = 12;
constexpr uint8_t kSoundAac = 10;

bool HasPacketType(const RtmpStoredMessage& m) {
  if (m.nType == RTMP_MSG_VIDEO) return (m.b0 & 0x0F) == kCodecAvc || (m.b0 & 0x0F) == kCodecHevc;
  return m.nType == RTMP_MSG_AUDIO && (m.b0 >> 4) == kSoundAac;
}

}  // namespace

bool RtmpStoredMessage::IsMedia() const { return nType == RTMP_MSG_AUDIO || nType == RTMP_MSG_VIDEO; }

bool RtmpStoredMessage::IsCodecConfig() const { return nPayloadLen >= 2 && HasPacketType(*this) && b1 == 0; }

bool RtmpStoredMessage::IsVideoKeyFrame() const {
  return nType == RTMP_MSG_VIDEO && nPayloadLen >= 1 && (b0 >> 4) == 1 && !IsCodecConfig();
}

bool WalkStoredMessages(const uint8_t* pData, uint32_t nLen, uint32_t chunkSize,
                        const std::function<bool(const RtmpStoredMessage&)>& visit) {
  uint32_t at = 0;
  while (at < nLen) {
    const uint8_t* p = pData + at;
    const uint32_t left = nLen - at;
    uint32_t csid = 0, bh = 0;
    if (!CRtmpPacket::ReadBasicHeader(p, left, csid, bh) || (p[0] >> 6) != 0) return false;
    // A full first header reads the same whatever the memory: a fresh one will do.
    const _RtmpPartHeader fresh;
    const int64_t size = CRtmpPacket::IsHaveRtmpPacket(p, left, chunkSize, fresh);
    if (size <= 0) return false;
    RtmpStoredMessage m{};
    m.nOffset = at;
    m.nSize = static_cast<uint32_t>(size);
    m.nType = p[bh + 6];
    m.nPayloadLen = GetBE24(p + bh + 3);
    uint32_t payload = bh + 11;
    if (GetBE24(p + bh) == 0xFFFFFF) payload += 4;  // the extended timestamp
    // The first chunk holds min(chunk size, length) payload bytes; both bytes read
    // lie in it when the chunk size is 2 or more.
    if (m.nPayloadLen >= 1) m.b0 = p[payload];
    if (m.nPayloadLen >= 2 && chunkSize >= 2) m.b1 = p[payload + 1];
    if (!visit(m)) return true;
    at += m.nSize;
  }
  return true;
}
