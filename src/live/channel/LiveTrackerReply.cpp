// LiveTrackerReply: reads a tracker's announce reply for a live channel.
#include "live/channel/LiveTrackerReply.h"

#include <algorithm>
#include <cstring>

#include "port/WireCursor.h"

// Checks the lengths first, then settles where the records begin, then copies each fixed-size
// record field by field, so that the reads in the loop need no checks of their own.
bool CLiveTrackerReplyParser::Parse(const uint8_t* pData, int nLen, LiveTrackerReply& out) {
  if (!pData || nLen < kHeaderLen) return false;
  int nStart = kHeaderLen;
  // A reply of 96 bytes has 68 after the header, two whole records, so they start at 28; one of
  // 102 bytes has 74 and takes the offset form.
  if ((nLen - kHeaderLen) % kRecordLen != 0) {
    if (nLen < kHeaderLen + 2) return false;
    // At most 28 + 65535: no overflow in int.
    nStart = kHeaderLen + GetBE16(pData + kHeaderLen);
    if (nStart > nLen) return false;
  }
  LiveTrackerReply reply;
  reply.nIntervalSeconds = std::clamp(GetBE32(pData + kIntervalOffset), kMinIntervalSeconds, kMaxIntervalSeconds);
  const int nCount = (nLen - nStart) / kRecordLen;
  reply.records.reserve(static_cast<size_t>(nCount));
  for (int i = 0; i < nCount; ++i) {
    const uint8_t* p = pData + nStart + i * kRecordLen;
    LiveTrackerPeerRecord r;
    std::memcpy(r.peerId, p, 20);
    r.wNatType = GetBE16(p + 20);
    r.dwExternalIP = GetBE32(p + 22);
    r.wExternalPort = GetBE16(p + 26);
    r.dwLocalIP = GetBE32(p + 28);
    r.wLocalPort = GetBE16(p + 32);
    reply.records.push_back(r);
  }
  out = std::move(reply);
  return true;
}
