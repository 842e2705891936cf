// Bodies of the tracker protocol: builders and length-checked readers.
#include "engine/tracker/TrackerPacket.h"

#include <algorithm>
#include <cstring>

#include "engine/wire/ZrsEnvelope.h"
#include "port/WireCursor.h"

namespace {

// The 16-byte common head.
void PutHead(CWireWriter& w, uint32_t action, uint32_t tid, uint32_t idLow = ZRS_PROTOCOL_ID_LOW) {
  w.PutBE32(ZRS_PROTOCOL_ID_HIGH);
  w.PutBE32(idLow);
  w.PutBE32(action);
  w.PutBE32(tid);
}

void PutAddr(CWireWriter& w, const ZrsAddr& a) {
  w.PutBE32(a.ip);
  w.PutBE16(a.port);
}

// The length of a finished body, or 0 when the cursor refused it.
int Finish(const CWireWriter& w) { return w.ok() ? static_cast<int>(w.Offset()) : 0; }

}  // namespace

int ZrsBuildLogon(const ZrsLogonBody& b, uint32_t tid, uint8_t* out, int cap) {
  CWireWriter w(out, cap);
  w.Reserve(ZRS_LOGON_LEN);
  PutHead(w, ZRS_ACT_LOGON, tid, ZRS_PROTOCOL_ID_LOGON_LOW);
  w.PutBytes(b.peerId, 20);
  w.PutBE16(1);
  PutAddr(w, b.external);
  PutAddr(w, b.local);
  w.PutBE16(3);
  w.PutBE32(b.operChap);
  w.PutBE32(b.subOperChap);
  w.PutBE16(b.installDays);
  return Finish(w);
}

int ZrsBuildLogout(const uint8_t peerId[20], uint16_t natType, uint32_t tid, uint8_t* out, int cap) {
  if (!peerId) return 0;
  CWireWriter w(out, cap);
  w.Reserve(ZRS_LOGOUT_LEN);
  PutHead(w, ZRS_ACT_LOGOUT, tid);
  w.PutBytes(peerId, 20);
  w.PutBE16(1);
  w.PutBE16(natType);
  return Finish(w);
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
  CWireWriter w(out, cap);
  w.Reserve(static_cast<size_t>(len));
  PutHead(w, ZRS_ACT_KEEPALIVE, tid);
  w.PutBytes(b.peerId, 20);
  w.PutBE16(b.natType);
  PutAddr(w, b.external);
  PutAddr(w, b.local);
  w.PutBE32(b.details ? 59u : 123u);
  w.PutBE32(b.uptimeSeconds);
  w.Zeros(8);
  w.PutBE16(b.avgBpsIn);
  w.PutBE16(b.avgBpsOut);
  w.PutBE16(b.avgBpsResIn);
  w.PutBE16(b.connCount);
  w.PutBE16(b.resConnCount);
  w.PutBE16(b.installDays);
  if (b.details) {
    const ZrsKeepAliveDetails& d = *b.details;
    static const int kFlagBits[5] = {1, 2, 3, 9, 10};
    uint32_t flags = 0;
    for (int i = 0; i < 5; ++i)
      if (d.flags[i]) flags |= 1u << kFlagBits[i];
    w.PutBE32(flags);
    w.PutBE16(static_cast<uint16_t>(d.values[0]));
    w.PutBE16(static_cast<uint16_t>(d.values[1]));
    w.PutBE32(static_cast<uint32_t>(d.values[2]));
    w.PutBE32(static_cast<uint32_t>(d.values[3]));
    w.PutBE16(static_cast<uint16_t>(d.values[4]));
    w.PutBE16(static_cast<uint16_t>(d.values[5]));
    w.PutBE32(static_cast<uint32_t>(d.values[6]));
    w.PutBE32(static_cast<uint32_t>(d.values[7]));
    w.PutBE16(static_cast<uint16_t>(countA + countB));
    w.PutBE16(static_cast<uint16_t>(countA));
    for (int i = 0; i < countA; ++i) w.PutBE16(d.popIds[static_cast<size_t>(i)]);
    for (int i = 0; i < countB; ++i) w.PutBE16(d.textIds[static_cast<size_t>(i)]);
  }
  return Finish(w);
}

int ZrsBuildMiniKeepAlive(const uint8_t peerId[20], ZrsAddr external, uint32_t tid, uint8_t* out, int cap) {
  if (!peerId) return 0;
  CWireWriter w(out, cap);
  w.Reserve(ZRS_MINI_KEEPALIVE_LEN);
  PutHead(w, ZRS_ACT_MINI_KEEPALIVE, tid);
  w.PutBytes(peerId, 20);
  PutAddr(w, external);
  return Finish(w);
}

int ZrsBuildAck(uint32_t tid, uint8_t* out, int cap) {
  CWireWriter w(out, cap);
  w.Reserve(ZRS_ACK_LEN);
  PutHead(w, ZRS_ACT_ACK, tid);
  return Finish(w);
}

int ZrsBuildAnnounce(const ZrsAnnounceBody& b, uint32_t tid, uint8_t* out, int cap) {
  if (b.extraLen < 0 || b.extraLen > 0xFFFF || (b.extraLen > 0 && !b.extra)) return 0;
  CWireWriter w(out, cap);
  w.Reserve(static_cast<size_t>(ZRS_ANNOUNCE_LEN + b.extraLen));  // at most 116 + 65535
  PutHead(w, ZRS_ACT_ANNOUNCE, tid);
  w.PutBytes(b.hash, 20);
  w.PutBytes(b.peerId, 20);
  w.PutBE64(b.first);
  w.PutBE64(b.third);
  w.PutBE64(b.second);
  w.PutBE32(b.event);
  w.PutBE16(b.natType);
  PutAddr(w, b.external);
  PutAddr(w, b.local);
  w.PutBE32(0);
  w.PutBE32(b.event == 2 ? 0xFFFFFFFFu : 0u);
  uint32_t flags = 0;
  for (int i = 0; i < 6; ++i)
    if (b.flags[i]) flags |= 1u << i;
  w.PutBE32(flags);
  w.PutBE32(b.value);
  w.PutBE16(static_cast<uint16_t>(b.extraLen));
  w.PutBytes(b.extra, static_cast<size_t>(b.extraLen));
  return Finish(w);
}

int ZrsBuildPeerMsg(uint32_t action, uint32_t tid, const uint8_t sender[20], const uint8_t target[20], uint32_t kind,
                    const uint8_t* payload, int payloadLen, uint8_t* out, int cap) {
  if (action != ZRS_ACT_PEER_MSG && action != ZRS_ACT_RELAY_MSG) return 0;
  if (!sender || !target || payloadLen < 0 || (payloadLen > 0 && !payload)) return 0;
  CWireWriter w(out, cap);
  // payloadLen >= 0 and below INT_MAX: the sum fits a size_t.
  w.Reserve(ZRS_PEER_MSG_LEN + static_cast<size_t>(payloadLen));
  PutHead(w, action, tid);
  w.PutBytes(sender, 20);
  w.PutBytes(target, 20);
  w.PutBE32(kind);
  w.PutBE32(0);
  w.PutBytes(payload, static_cast<size_t>(payloadLen));
  return Finish(w);
}

int ZrsBuildStatReport(uint32_t tid, const uint8_t peerId[20], uint16_t reportType, const uint8_t* payload,
                       int payloadLen, uint8_t* out, int cap) {
  if (!peerId || payloadLen < 0 || (payloadLen > 0 && !payload)) return 0;
  CWireWriter w(out, cap);
  w.Reserve(ZRS_STAT_REPORT_LEN + static_cast<size_t>(payloadLen));  // as for peer messages
  PutHead(w, ZRS_ACT_STAT_REPORT, tid);
  w.PutBytes(peerId, 20);
  w.PutBE16(reportType);
  w.PutBE16(0);
  w.PutBE32(static_cast<uint32_t>(payloadLen));
  w.PutBytes(payload, static_cast<size_t>(payloadLen));
  return Finish(w);
}

bool ZrsParseHead(const uint8_t* data, int len, ZrsHead& out) {
  CWireReader r(data, len);
  r.Skip(8);
  ZrsHead h;
  h.action = r.GetBE32();
  h.tid = r.GetBE32();
  if (!r.ok()) return false;
  out = h;
  return true;
}

bool ZrsStartsWithProtocolId(const uint8_t* data, int len) {
  CWireReader r(data, len);
  return r.GetBE32() == ZRS_PROTOCOL_ID_HIGH && r.ok();
}

int ZrsRecoverBody(uint8_t* pkt, int len, const CZrIdea& defaultCipher, int& bodyOffset) {
  bodyOffset = 0;
  if (!pkt || len <= 0) return -1;
  if (ZrsStartsWithProtocolId(pkt, len)) return len;
  return ZrsOpenEnvelope(pkt, len, defaultCipher, bodyOffset);
}

bool ZrsParseLogonReply(const uint8_t* data, int len, ZrsLogonReply& out) {
  CWireReader r(data, len);
  ZrsLogonReply reply;
  r.Skip(18);
  reply.external.port = r.GetBE16();
  reply.external.ip = r.GetBE32();
  r.Skip(8);
  reply.keepAliveInterval = r.GetBE32();
  reply.offlineTimeout = r.GetBE32();
  reply.miniInterval = r.GetBE32();
  reply.relayMode = r.GetBE32();
  reply.headerEncipher = r.GetBE32();
  reply.keptFlag = r.GetBE32();
  if (!r.ok()) return false;  // shorter than ZRS_LOGON_REPLY_MIN_LEN
  // Each later field is there when the reply is long enough for it (and all before it).
  if (r.Remaining() >= 4) {
    reply.hasAnnounceInterval = true;
    reply.announceInterval = r.GetBE32();
    if (r.Remaining() >= 8) {
      reply.hasTrackerValues = true;
      reply.trackerValue1 = r.GetBE32();
      reply.trackerValue2 = r.GetBE32();
      if (r.Remaining() >= 2) {
        reply.hasFeatureWord = true;
        reply.featureWord = r.GetBE16();
        if (r.Remaining() > 0) {
          // The text ends at its zero byte; a reply that lacks one ends it at the packet's end.
          const size_t left = r.Remaining();
          const void* z = std::memchr(r.Rest(), 0, left);
          const size_t n = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - r.Rest()) : left;
          reply.strategy.assign(reinterpret_cast<const char*>(r.Take(n)), n);
          reply.hasStrategy = true;
        }
      }
    }
  }
  out = std::move(reply);
  return true;
}

bool ZrsParseKeepAliveReply(const uint8_t* data, int len, ZrsKeepAliveReply& out) {
  CWireReader r(data, len);
  r.Skip(18);
  const uint16_t port = r.GetBE16();
  const uint32_t ip = r.GetBE32();
  if (!r.ok()) return false;  // shorter than ZRS_KEEPALIVE_REPLY_MIN_LEN
  out = ZrsKeepAliveReply();
  out.external.port = port;
  out.external.ip = ip;
  r.Skip(12);
  // Records follow a count only in a reply longer than the count itself.
  if (r.Remaining() <= 2) return true;
  out.recordCount = r.GetBE16();
  for (int i = 0; i < out.recordCount; ++i) {
    // rec reads one record from its start; texts may run on past its length to the packet's end.
    CWireReader rec = r;
    const size_t recLen = rec.GetBE16();
    const int kind = rec.GetBE16();
    // A record must at least hold its own length and kind, and end inside the datagram; a
    // length of 0 would never move on.
    if (!rec.ok() || recLen < 4 || recLen > r.Remaining()) {
      out.truncated = true;
      break;
    }
    if (kind == 1) {
      ZrsPopRecord p;
      p.msgId = rec.GetBE16();
      p.value = rec.GetBE32();
      p.v10 = rec.GetBE16();
      p.v12 = rec.GetBE16();
      p.v14 = rec.GetBE16();
      p.v16 = rec.GetBE16();
      p.flag = rec.GetBE16() != 0;
      if (recLen < 20 || !rec.GetText(p.text1) || !rec.GetText(p.text2) || !rec.GetText(p.text3)) {
        out.truncated = true;
        break;
      }
      out.pops.push_back(std::move(p));
      r = rec;
    } else if (kind == 2) {
      std::string a, b;
      rec.Skip(12);
      if (recLen < 16 || !rec.GetText(a) || !rec.GetText(b)) {
        out.truncated = true;
        break;
      }
      r = rec;
    } else {
      r.Skip(recLen);
    }
    ++out.recordsRead;
  }
  return true;
}

bool ZrsParseAnnounceReply(const uint8_t* data, int len, ZrsAnnounceReply& out) {
  CWireReader r(data, len);
  r.Skip(20);
  const uint32_t value1 = r.GetBE32();
  const uint32_t value2 = r.GetBE32();
  if (!r.ok()) return false;  // shorter than ZRS_ANNOUNCE_REPLY_MIN_LEN
  out = ZrsAnnounceReply();
  out.value1 = value1;
  out.value2 = value2;
  // r stands at byte 28, so offsets below are r.Offset() + n, all within an int packet.
  if (r.Remaining() % ZRS_PEER_RECORD_LEN == 0) {
    out.recordOffset = static_cast<int>(r.Offset());
    out.recordCount = static_cast<int>(r.Remaining() / ZRS_PEER_RECORD_LEN);
    return true;
  }
  // The offset form: the records begin that many bytes after byte 28, and byte 33 is a flag.
  CWireReader head = r;
  const size_t skip = head.GetBE16();
  head.Skip(3);
  const uint8_t flags = head.Get8();
  if (!head.ok()) return false;  // the offset form needs its offset and its flag byte
  out.offsetForm = true;
  out.flags = flags;
  r.Skip(skip);
  if (!r.ok()) return false;  // records would begin beyond the packet
  out.recordOffset = static_cast<int>(r.Offset());
  out.recordCount = static_cast<int>(r.Remaining() / ZRS_PEER_RECORD_LEN);
  return true;
}

bool ZrsGetPeerRecord(const uint8_t* data, int len, const ZrsAnnounceReply& r, int i, ZrsPeerRecord& out) {
  if (i < 0 || i >= r.recordCount) return false;
  // An int plus an int times 34 stays far inside 64 bits.
  const int64_t pos = r.recordOffset + static_cast<int64_t>(i) * ZRS_PEER_RECORD_LEN;
  if (pos < 0) return false;
  CWireReader rec(data, len);
  rec.Skip(static_cast<size_t>(pos));
  // Plain locals until the record is known whole (a struct copied at the end would be read
  // back before its small stores land: several times slower for the announce's 50 records).
  const uint8_t* id = rec.Take(20);
  const uint16_t natType = rec.GetBE16();
  const uint32_t externalIp = rec.GetBE32();
  const uint16_t externalPort = rec.GetBE16();
  const uint32_t localIp = rec.GetBE32();
  const uint16_t localPort = rec.GetBE16();
  if (!rec.ok()) return false;  // the record lies outside the packet
  std::memcpy(out.peerId, id, 20);
  out.natType = natType;
  out.external.ip = externalIp;
  out.external.port = externalPort;
  out.local.ip = localIp;
  out.local.port = localPort;
  return true;
}

bool ZrsParsePeerMsg(const uint8_t* data, int len, ZrsPeerMsg& out) {
  CWireReader r(data, len);
  ZrsPeerMsg m;
  r.Skip(8);
  m.action = r.GetBE32();
  m.tid = r.GetBE32();
  r.GetBytes(m.sender, 20);
  r.GetBytes(m.target, 20);
  m.kind = r.GetBE32();
  r.Skip(4);
  if (!r.ok()) return false;  // shorter than ZRS_PEER_MSG_LEN
  m.payload = r.Rest();
  m.payloadLen = static_cast<int>(r.Remaining());
  out = m;
  return true;
}

bool ZrsParseStatReport(const uint8_t* data, int len, ZrsStatReport& out) {
  CWireReader r(data, len);
  ZrsStatReport s;
  r.Skip(12);
  s.tid = r.GetBE32();
  r.GetBytes(s.peerId, 20);
  s.reportType = r.GetBE16();
  r.Skip(2);
  const uint32_t payloadLen = r.GetBE32();
  s.payload = r.Take(payloadLen);  // refused when the payload runs past the packet
  if (!r.ok()) return false;
  s.payloadLen = static_cast<int>(payloadLen);
  out = s;
  return true;
}

void ZrsPutPeerAddrInfo(CWireWriter& w, const ZRS_PEER_ADDR_INFO& info) {
  w.PutBytes(info.peerId, 20);
  w.PutLE32(info.externalIp);
  w.PutLE32(info.localIp);
  w.PutLE16(info.externalPort);
  w.PutLE16(info.localPort);
  w.PutLE16(info.natType);
  w.Zeros(2);
}

void ZrsGetPeerAddrInfo(CWireReader& r, ZRS_PEER_ADDR_INFO& info) {
  r.GetBytes(info.peerId, 20);
  info.externalIp = r.GetLE32();
  info.localIp = r.GetLE32();
  info.externalPort = r.GetLE16();
  info.localPort = r.GetLE16();
  info.natType = r.GetLE16();
  r.Skip(2);
}

void ZrsPutPeerAddrInfo(const ZRS_PEER_ADDR_INFO& info, uint8_t out[ZRS_PEER_ADDR_INFO_LEN]) {
  CWireWriter w(out, ZRS_PEER_ADDR_INFO_LEN);
  ZrsPutPeerAddrInfo(w, info);
}

void ZrsGetPeerAddrInfo(const uint8_t in[ZRS_PEER_ADDR_INFO_LEN], ZRS_PEER_ADDR_INFO& info) {
  CWireReader r(in, ZRS_PEER_ADDR_INFO_LEN);
  ZrsGetPeerAddrInfo(r, info);
}
