// Bodies of the tracker protocol: builders and length-checked readers.
#include "engine/tracker/TrackerPacket.h"

#include <algorithm>
#include <cstring>

#include "engine/wire/ZrsEnvelope.h"
#include "port/WireCursor.h"

namespace {

// Writes the 16-byte common head; the caller has checked that cap allows it.
void PutHead(uint8_t* out, uint32_t action, uint32_t tid, uint32_t idLow = ZRS_PROTOCOL_ID_LOW) {
  PutBE32(out, ZRS_PROTOCOL_ID_HIGH);
  PutBE32(out + 4, idLow);
  PutBE32(out + 8, action);
  PutBE32(out + 12, tid);
}

void PutAddr(uint8_t* p, const ZrsAddr& a) {
  PutBE32(p, a.ip);
  PutBE16(p + 4, a.port);
}

// Reads a zero-terminated text that starts at pos and must end before len. Returns the offset
// after its zero byte, or -1 when the packet ends first.
int ReadText(const uint8_t* data, int len, int pos, std::string& out) {
  if (pos < 0 || pos >= len) return -1;
  const void* z = std::memchr(data + pos, 0, static_cast<size_t>(len - pos));
  if (!z) return -1;
  const int end = static_cast<int>(static_cast<const uint8_t*>(z) - data);
  out.assign(reinterpret_cast<const char*>(data + pos), static_cast<size_t>(end - pos));
  return end + 1;
}

}  // namespace

int ZrsBuildLogon(const ZrsLogonBody& b, uint32_t tid, uint8_t* out, int cap) {
  if (!out || cap < ZRS_LOGON_LEN) return 0;
  std::memset(out, 0, ZRS_LOGON_LEN);
  PutHead(out, ZRS_ACT_LOGON, tid, ZRS_PROTOCOL_ID_LOGON_LOW);
  std::memcpy(out + 16, b.peerId, 20);
  PutBE16(out + 36, 1);
  PutAddr(out + 38, b.external);
  PutAddr(out + 44, b.local);
  PutBE16(out + 50, 3);
  PutBE32(out + 52, b.operChap);
  PutBE32(out + 56, b.subOperChap);
  PutBE16(out + 60, b.installDays);
  return ZRS_LOGON_LEN;
}

int ZrsBuildLogout(const uint8_t peerId[20], uint16_t natType, uint32_t tid, uint8_t* out, int cap) {
  if (!out || !peerId || cap < ZRS_LOGOUT_LEN) return 0;
  PutHead(out, ZRS_ACT_LOGOUT, tid);
  std::memcpy(out + 16, peerId, 20);
  PutBE16(out + 36, 1);
  PutBE16(out + 38, natType);
  return ZRS_LOGOUT_LEN;
}

int ZrsBuildKeepAlive(const ZrsKeepAliveBody& b, uint32_t tid, uint8_t* out, int cap) {
  int countA = 0, countB = 0;
  int len = ZRS_KEEPALIVE_LEN;
  if (b.details) {
    countA = std::min<int>(static_cast<int>(b.details->popIds.size()), ZRS_KEEPALIVE_MAX_IDS);
    countB = std::min<int>(static_cast<int>(b.details->textIds.size()), ZRS_KEEPALIVE_MAX_IDS);
    // At most 110 + 2 * 200 bytes.
    len = ZRS_KEEPALIVE_DETAIL_LEN + 2 * (countA + countB);
  }
  if (!out || cap < len) return 0;
  std::memset(out, 0, static_cast<size_t>(len));
  PutHead(out, ZRS_ACT_KEEPALIVE, tid);
  std::memcpy(out + 16, b.peerId, 20);
  PutBE16(out + 36, b.natType);
  PutAddr(out + 38, b.external);
  PutAddr(out + 44, b.local);
  PutBE32(out + 50, b.details ? 59u : 123u);
  PutBE32(out + 54, b.uptimeSeconds);
  // 58 to 65 stay zero.
  PutBE16(out + 66, b.avgBpsIn);
  PutBE16(out + 68, b.avgBpsOut);
  PutBE16(out + 70, b.avgBpsResIn);
  PutBE16(out + 72, b.connCount);
  PutBE16(out + 74, b.resConnCount);
  PutBE16(out + 76, b.installDays);
  if (!b.details) return len;
  const ZrsKeepAliveDetails& d = *b.details;
  static const int kFlagBits[5] = {1, 2, 3, 9, 10};
  uint32_t flags = 0;
  for (int i = 0; i < 5; ++i)
    if (d.flags[i]) flags |= 1u << kFlagBits[i];
  PutBE32(out + 78, flags);
  PutBE16(out + 82, static_cast<uint16_t>(d.values[0]));
  PutBE16(out + 84, static_cast<uint16_t>(d.values[1]));
  PutBE32(out + 86, static_cast<uint32_t>(d.values[2]));
  PutBE32(out + 90, static_cast<uint32_t>(d.values[3]));
  PutBE16(out + 94, static_cast<uint16_t>(d.values[4]));
  PutBE16(out + 96, static_cast<uint16_t>(d.values[5]));
  PutBE32(out + 98, static_cast<uint32_t>(d.values[6]));
  PutBE32(out + 102, static_cast<uint32_t>(d.values[7]));
  PutBE16(out + 106, static_cast<uint16_t>(countA + countB));
  PutBE16(out + 108, static_cast<uint16_t>(countA));
  uint8_t* p = out + ZRS_KEEPALIVE_DETAIL_LEN;
  for (int i = 0; i < countA; ++i, p += 2) PutBE16(p, d.popIds[static_cast<size_t>(i)]);
  for (int i = 0; i < countB; ++i, p += 2) PutBE16(p, d.textIds[static_cast<size_t>(i)]);
  return len;
}

int ZrsBuildMiniKeepAlive(const uint8_t peerId[20], ZrsAddr external, uint32_t tid, uint8_t* out, int cap) {
  if (!out || !peerId || cap < ZRS_MINI_KEEPALIVE_LEN) return 0;
  PutHead(out, ZRS_ACT_MINI_KEEPALIVE, tid);
  std::memcpy(out + 16, peerId, 20);
  PutAddr(out + 36, external);
  return ZRS_MINI_KEEPALIVE_LEN;
}

int ZrsBuildAck(uint32_t tid, uint8_t* out, int cap) {
  if (!out || cap < ZRS_ACK_LEN) return 0;
  PutHead(out, ZRS_ACT_ACK, tid);
  return ZRS_ACK_LEN;
}

int ZrsBuildAnnounce(const ZrsAnnounceBody& b, uint32_t tid, uint8_t* out, int cap) {
  if (b.extraLen < 0 || b.extraLen > 0xFFFF || (b.extraLen > 0 && !b.extra)) return 0;
  const int len = ZRS_ANNOUNCE_LEN + b.extraLen;  // at most 116 + 65535
  if (!out || cap < len) return 0;
  PutHead(out, ZRS_ACT_ANNOUNCE, tid);
  std::memcpy(out + 16, b.hash, 20);
  std::memcpy(out + 36, b.peerId, 20);
  PutBE64(out + 56, b.first);
  PutBE64(out + 64, b.third);
  PutBE64(out + 72, b.second);
  PutBE32(out + 80, b.event);
  PutBE16(out + 84, b.natType);
  PutAddr(out + 86, b.external);
  PutAddr(out + 92, b.local);
  PutBE32(out + 98, 0);
  PutBE32(out + 102, b.event == 2 ? 0xFFFFFFFFu : 0u);
  uint32_t flags = 0;
  for (int i = 0; i < 6; ++i)
    if (b.flags[i]) flags |= 1u << i;
  PutBE32(out + 106, flags);
  PutBE32(out + 110, b.value);
  PutBE16(out + 114, static_cast<uint16_t>(b.extraLen));
  if (b.extraLen > 0) std::memcpy(out + ZRS_ANNOUNCE_LEN, b.extra, static_cast<size_t>(b.extraLen));
  return len;
}

int ZrsBuildPeerMsg(uint32_t action, uint32_t tid, const uint8_t sender[20], const uint8_t target[20], uint32_t kind,
                    const uint8_t* payload, int payloadLen, uint8_t* out, int cap) {
  if (action != ZRS_ACT_PEER_MSG && action != ZRS_ACT_RELAY_MSG) return 0;
  if (!sender || !target || payloadLen < 0 || (payloadLen > 0 && !payload)) return 0;
  if (!out || cap < ZRS_PEER_MSG_LEN || payloadLen > cap - ZRS_PEER_MSG_LEN) return 0;
  PutHead(out, action, tid);
  std::memcpy(out + 16, sender, 20);
  std::memcpy(out + 36, target, 20);
  PutBE32(out + 56, kind);
  PutBE32(out + 60, 0);
  if (payloadLen > 0) std::memcpy(out + ZRS_PEER_MSG_LEN, payload, static_cast<size_t>(payloadLen));
  return ZRS_PEER_MSG_LEN + payloadLen;
}

int ZrsBuildStatReport(uint32_t tid, const uint8_t peerId[20], uint16_t reportType, const uint8_t* payload,
                       int payloadLen, uint8_t* out, int cap) {
  if (!peerId || payloadLen < 0 || (payloadLen > 0 && !payload)) return 0;
  if (!out || cap < ZRS_STAT_REPORT_LEN || payloadLen > cap - ZRS_STAT_REPORT_LEN) return 0;
  PutHead(out, ZRS_ACT_STAT_REPORT, tid);
  std::memcpy(out + 16, peerId, 20);
  PutBE16(out + 36, reportType);
  PutBE16(out + 38, 0);
  PutBE32(out + 40, static_cast<uint32_t>(payloadLen));
  if (payloadLen > 0) std::memcpy(out + ZRS_STAT_REPORT_LEN, payload, static_cast<size_t>(payloadLen));
  return ZRS_STAT_REPORT_LEN + payloadLen;
}

bool ZrsParseHead(const uint8_t* data, int len, ZrsHead& out) {
  if (!data || len < ZRS_HEAD_LEN) return false;
  out.action = GetBE32(data + 8);
  out.tid = GetBE32(data + 12);
  return true;
}

bool ZrsStartsWithProtocolId(const uint8_t* data, int len) {
  return data && len >= 4 && GetBE32(data) == ZRS_PROTOCOL_ID_HIGH;
}

int ZrsRecoverBody(uint8_t* pkt, int len, const CZrIdea& defaultCipher, int& bodyOffset) {
  bodyOffset = 0;
  if (!pkt || len <= 0) return -1;
  if (ZrsStartsWithProtocolId(pkt, len)) return len;
  return ZrsOpenEnvelope(pkt, len, defaultCipher, bodyOffset);
}

bool ZrsParseLogonReply(const uint8_t* data, int len, ZrsLogonReply& out) {
  if (!data || len < ZRS_LOGON_REPLY_MIN_LEN) return false;
  out = ZrsLogonReply();
  out.external.port = GetBE16(data + 18);
  out.external.ip = GetBE32(data + 20);
  out.keepAliveInterval = GetBE32(data + 32);
  out.offlineTimeout = GetBE32(data + 36);
  out.miniInterval = GetBE32(data + 40);
  out.relayMode = GetBE32(data + 44);
  out.headerEncipher = GetBE32(data + 48);
  out.keptFlag = GetBE32(data + 52);
  if (len >= 60) {
    out.hasAnnounceInterval = true;
    out.announceInterval = GetBE32(data + 56);
  }
  if (len >= 68) {
    out.hasTrackerValues = true;
    out.trackerValue1 = GetBE32(data + 60);
    out.trackerValue2 = GetBE32(data + 64);
  }
  if (len >= 70) {
    out.hasFeatureWord = true;
    out.featureWord = GetBE16(data + 68);
  }
  if (len > 70) {
    // The text ends at its zero byte; a reply that lacks one ends it at the packet's end.
    const uint8_t* s = data + 70;
    const void* z = std::memchr(s, 0, static_cast<size_t>(len - 70));
    const size_t n = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - s) : static_cast<size_t>(len - 70);
    out.strategy.assign(reinterpret_cast<const char*>(s), n);
    out.hasStrategy = true;
  }
  return true;
}

bool ZrsParseKeepAliveReply(const uint8_t* data, int len, ZrsKeepAliveReply& out) {
  if (!data || len < ZRS_KEEPALIVE_REPLY_MIN_LEN) return false;
  out = ZrsKeepAliveReply();
  out.external.port = GetBE16(data + 18);
  out.external.ip = GetBE32(data + 20);
  if (len <= 38) return true;
  out.recordCount = GetBE16(data + 36);
  int pos = 38;
  for (int i = 0; i < out.recordCount; ++i) {
    if (pos + 4 > len) {
      out.truncated = true;
      break;
    }
    const int recLen = GetBE16(data + pos);
    const int kind = GetBE16(data + pos + 2);
    // A record must at least hold its own length and kind, and end inside the datagram; a
    // length of 0 would never move on.
    if (recLen < 4 || pos + recLen > len) {
      out.truncated = true;
      break;
    }
    if (kind == 1) {
      if (recLen < 20) {
        out.truncated = true;
        break;
      }
      ZrsPopRecord r;
      const uint8_t* p = data + pos;
      r.msgId = GetBE16(p + 4);
      r.value = GetBE32(p + 6);
      r.v10 = GetBE16(p + 10);
      r.v12 = GetBE16(p + 12);
      r.v14 = GetBE16(p + 14);
      r.v16 = GetBE16(p + 16);
      r.flag = GetBE16(p + 18) != 0;
      int next = ReadText(data, len, pos + 20, r.text1);
      if (next > 0) next = ReadText(data, len, next, r.text2);
      if (next > 0) next = ReadText(data, len, next, r.text3);
      if (next < 0) {
        out.truncated = true;
        break;
      }
      out.pops.push_back(std::move(r));
      pos = next;
    } else if (kind == 2) {
      if (recLen < 16) {
        out.truncated = true;
        break;
      }
      std::string a, b;
      int next = ReadText(data, len, pos + 16, a);
      if (next > 0) next = ReadText(data, len, next, b);
      if (next < 0) {
        out.truncated = true;
        break;
      }
      pos = next;
    } else {
      pos += recLen;
    }
    ++out.recordsRead;
  }
  return true;
}

bool ZrsParseAnnounceReply(const uint8_t* data, int len, ZrsAnnounceReply& out) {
  if (!data || len < ZRS_ANNOUNCE_REPLY_MIN_LEN) return false;
  out = ZrsAnnounceReply();
  out.value1 = GetBE32(data + 20);
  out.value2 = GetBE32(data + 24);
  if ((len - 28) % ZRS_PEER_RECORD_LEN == 0) {
    out.recordOffset = 28;
    out.recordCount = (len - 28) / ZRS_PEER_RECORD_LEN;
    return true;
  }
  if (len < 34) return false;  // the offset form needs its offset and its flag byte
  out.offsetForm = true;
  out.flags = data[33];
  const int start = 28 + GetBE16(data + 28);
  if (start > len) return false;  // records would begin beyond the packet
  out.recordOffset = start;
  out.recordCount = (len - start) / ZRS_PEER_RECORD_LEN;
  return true;
}

bool ZrsGetPeerRecord(const uint8_t* data, int len, const ZrsAnnounceReply& r, int i, ZrsPeerRecord& out) {
  if (!data || i < 0 || i >= r.recordCount) return false;
  const long pos = r.recordOffset + static_cast<long>(i) * ZRS_PEER_RECORD_LEN;
  if (pos < 0 || pos + ZRS_PEER_RECORD_LEN > len) return false;
  const uint8_t* p = data + pos;
  std::memcpy(out.peerId, p, 20);
  out.natType = GetBE16(p + 20);
  out.external.ip = GetBE32(p + 22);
  out.external.port = GetBE16(p + 26);
  out.local.ip = GetBE32(p + 28);
  out.local.port = GetBE16(p + 32);
  return true;
}

bool ZrsParsePeerMsg(const uint8_t* data, int len, ZrsPeerMsg& out) {
  if (!data || len < ZRS_PEER_MSG_LEN) return false;
  out.action = GetBE32(data + 8);
  out.tid = GetBE32(data + 12);
  std::memcpy(out.sender, data + 16, 20);
  std::memcpy(out.target, data + 36, 20);
  out.kind = GetBE32(data + 56);
  out.payload = data + ZRS_PEER_MSG_LEN;
  out.payloadLen = len - ZRS_PEER_MSG_LEN;
  return true;
}

bool ZrsParseStatReport(const uint8_t* data, int len, ZrsStatReport& out) {
  if (!data || len < ZRS_STAT_REPORT_LEN) return false;
  const uint32_t payloadLen = GetBE32(data + 40);
  if (payloadLen > static_cast<uint32_t>(len - ZRS_STAT_REPORT_LEN)) return false;
  out.tid = GetBE32(data + 12);
  std::memcpy(out.peerId, data + 16, 20);
  out.reportType = GetBE16(data + 36);
  out.payload = data + ZRS_STAT_REPORT_LEN;
  out.payloadLen = static_cast<int>(payloadLen);
  return true;
}

void ZrsPutPeerAddrInfo(const ZRS_PEER_ADDR_INFO& info, uint8_t out[ZRS_PEER_ADDR_INFO_LEN]) {
  std::memcpy(out, info.peerId, 20);
  PutLE32(out + 20, info.externalIp);
  PutLE32(out + 24, info.localIp);
  PutLE16(out + 28, info.externalPort);
  PutLE16(out + 30, info.localPort);
  PutLE16(out + 32, info.natType);
  out[34] = 0;
  out[35] = 0;
}

void ZrsGetPeerAddrInfo(const uint8_t in[ZRS_PEER_ADDR_INFO_LEN], ZRS_PEER_ADDR_INFO& info) {
  std::memcpy(info.peerId, in, 20);
  info.externalIp = GetLE32(in + 20);
  info.localIp = GetLE32(in + 24);
  info.externalPort = GetLE16(in + 28);
  info.localPort = GetLE16(in + 30);
  info.natType = GetLE16(in + 32);
}
