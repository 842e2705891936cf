#include "engine/peer/PeerWire.h"

#include <cstring>

#include "port/WireCursor.h"

const char* TranslateZrsResultCode(uint32_t code) {
  switch (code) {
    case 0: return "";
    case 1: return "Unknow Error";
    case 2: return "Single User Connect Limit";
    case 3: return "Member Only";
    case 4: return "Peer Connection Full";
    case 5: return "Peer File Miss";
    case 6: return "Peer Open Fail";
    case 7: return "Peer Pause";
    case 8: return "Peer Not Ready";
    case 9: return "Peer Channel Full";
    default: return "Unknow Error";
  }
}

PeerFrame PeekPeerFrame(const uint8_t* data, size_t len, uint32_t* pTotal) {
  if (len < 4) return PeerFrame::kNeedMore;
  const uint32_t n = GetBE32(data);
  if (n == 0) {
    if (pTotal) *pTotal = 4;
    return PeerFrame::kKeepAlive;
  }
  if (n > kMaxPeerMessageLen) return PeerFrame::kTooLong;
  // n <= kMaxPeerMessageLen, so 4 + n cannot overflow.
  const uint32_t total = 4 + n;
  if (len < total) return PeerFrame::kNeedMore;
  if (pTotal) *pTotal = total;
  return PeerFrame::kMessage;
}

bool ReadPeerU32Msg(const uint8_t* data, uint32_t total, uint32_t* pValue) {
  if (total != 9) return false;
  *pValue = GetBE32(data + 5);
  return true;
}

bool ReadPeerRequestMsg(const uint8_t* data, uint32_t total, PeerBlockRange& out) {
  if (total != 17) return false;
  out.block = GetBE32(data + 5);
  out.offset = GetBE32(data + 9);
  out.length = GetBE32(data + 13);
  return true;
}

bool ReadPeerPieceMsg(const uint8_t* data, uint32_t total, PeerPieceView& out) {
  if (total <= kPieceHeaderLen) return false;
  out.block = GetBE32(data + 5);
  out.offset = GetBE32(data + 9);
  out.data = data + kPieceHeaderLen;
  out.length = total - kPieceHeaderLen;
  return true;
}

bool ReadPeerInfoMsg(const uint8_t* data, uint32_t total, PeerAddrRecord& out) {
  // NAT type, external IP, external port, local IP, local port: 16 bytes after the id.
  if (total < 5 + 16) return false;
  const uint8_t* p = data + 5;
  out.natType = GetLE32(p);
  out.externalIp = GetLE32(p + 4);
  out.externalPort = GetLE16(p + 8);
  out.localIp = GetLE32(p + 10);
  out.localPort = GetLE16(p + 14);
  return true;
}

bool ReadPeerListRequestMsg(const uint8_t* data, uint32_t total, PeerListRequest& out) {
  if (total < 6) return false;
  out.seedsOnly = data[5] == 1;
  out.excludedUids.clear();
  uint32_t n = (total - 6) / 4;
  if (n > kMaxPeerListExcludes) n = kMaxPeerListExcludes;
  for (uint32_t i = 0; i < n; ++i) out.excludedUids.push_back(GetLE32(data + 6 + 4 * i));
  return true;
}

namespace {
bool ReadRecords(const uint8_t* p, uint32_t count, std::vector<ZRS_PEER_ADDR_INFO>& out) {
  out.clear();
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ZRS_PEER_ADDR_INFO rec;
    ZrsGetPeerAddrInfo(p + static_cast<size_t>(i) * ZRS_PEER_ADDR_INFO_LEN, rec);
    out.push_back(rec);
  }
  return true;
}
}  // namespace

bool ReadPeerListReplyMsg(const uint8_t* data, uint32_t total, std::vector<ZRS_PEER_ADDR_INFO>& out) {
  if (total < 9) return false;
  const uint32_t count = GetBE32(data + 5);
  if (count > kMaxPeerListRecords) return false;
  // count <= 50, so the product stays small.
  if (total < 9 + count * ZRS_PEER_ADDR_INFO_LEN) return false;
  return ReadRecords(data + 9, count, out);
}

bool ReadPeerStatusMsg(const uint8_t* data, uint32_t total, uint32_t* pCode, std::vector<ZRS_PEER_ADDR_INFO>& out) {
  out.clear();
  if (total < 13) return false;
  *pCode = GetBE32(data + 5);
  const uint32_t count = GetBE32(data + 9);
  if (count > kMaxStatusRecords) return false;
  if (total < 13 + count * ZRS_PEER_ADDR_INFO_LEN) return false;  // count <= 30
  return ReadRecords(data + 13, count, out);
}

namespace {
void AppendHead(std::vector<uint8_t>& out, uint32_t len, uint8_t id) {
  uint8_t h[5];
  PutBE32(h, len);
  h[4] = id;
  out.insert(out.end(), h, h + 5);
}
void AppendBE32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  PutBE32(b, v);
  out.insert(out.end(), b, b + 4);
}
void AppendLE32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  PutLE32(b, v);
  out.insert(out.end(), b, b + 4);
}
void AppendLE16(std::vector<uint8_t>& out, uint16_t v) {
  uint8_t b[2];
  PutLE16(b, v);
  out.insert(out.end(), b, b + 2);
}
void AppendRecords(std::vector<uint8_t>& out, const std::vector<ZRS_PEER_ADDR_INFO>& recs) {
  for (const ZRS_PEER_ADDR_INFO& r : recs) {
    uint8_t b[ZRS_PEER_ADDR_INFO_LEN];
    ZrsPutPeerAddrInfo(r, b);
    out.insert(out.end(), b, b + ZRS_PEER_ADDR_INFO_LEN);
  }
}
}  // namespace

void AppendPeerMsg(std::vector<uint8_t>& out, uint8_t id) { AppendHead(out, 1, id); }

void AppendPeerU32Msg(std::vector<uint8_t>& out, uint8_t id, uint32_t value) {
  AppendHead(out, 5, id);
  AppendBE32(out, value);
}

void AppendPeerRequestMsg(std::vector<uint8_t>& out, uint8_t id, uint32_t block, uint32_t offset, uint32_t length) {
  AppendHead(out, 13, id);
  AppendBE32(out, block);
  AppendBE32(out, offset);
  AppendBE32(out, length);
}

void AppendPeerBitfieldMsg(std::vector<uint8_t>& out, const std::vector<bool>& have) {
  const uint32_t n = PeerBitfieldBytes(static_cast<uint32_t>(have.size()));
  AppendHead(out, n + 1, PEER_MSG_BITFIELD);
  const size_t base = out.size();
  out.resize(base + n, 0);
  for (size_t i = 0; i < have.size(); ++i)
    if (have[i]) out[base + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
}

void AppendPeerInfoMsg(std::vector<uint8_t>& out, const PeerAddrRecord& rec) {
  AppendHead(out, 96, PEER_MSG_PEER_INFO);
  AppendLE32(out, rec.natType);
  AppendLE32(out, rec.externalIp);
  AppendLE16(out, rec.externalPort);
  AppendLE32(out, rec.localIp);
  AppendLE16(out, rec.localPort);
  out.insert(out.end(), 8, 0);
  for (int i = 0; i < 7; ++i) {
    static const char kDigits[] = "0123456789";
    out.insert(out.end(), kDigits, kDigits + 10);
  }
  out.push_back(0);
}

void AppendPeerListRequestMsg(std::vector<uint8_t>& out, bool seedsOnly, const std::vector<uint32_t>& excluded) {
  size_t n = excluded.size();
  if (n > kMaxPeerListExcludes) n = kMaxPeerListExcludes;
  AppendHead(out, static_cast<uint32_t>(2 + 4 * n), PEER_MSG_PEER_LIST_REQ);
  out.push_back(seedsOnly ? 1 : 0);
  for (size_t i = 0; i < n; ++i) AppendLE32(out, excluded[i]);
}

void AppendPeerListReplyMsg(std::vector<uint8_t>& out, const std::vector<ZRS_PEER_ADDR_INFO>& recs) {
  AppendHead(out, static_cast<uint32_t>(5 + ZRS_PEER_ADDR_INFO_LEN * recs.size()), PEER_MSG_PEER_LIST_RSP);
  AppendBE32(out, static_cast<uint32_t>(recs.size()));
  AppendRecords(out, recs);
}

void AppendPeerStatusMsg(std::vector<uint8_t>& out, uint32_t code, const std::vector<ZRS_PEER_ADDR_INFO>& recs) {
  AppendHead(out, static_cast<uint32_t>(9 + ZRS_PEER_ADDR_INFO_LEN * recs.size()), PEER_MSG_STATUS);
  AppendBE32(out, code);
  AppendBE32(out, static_cast<uint32_t>(recs.size()));
  AppendRecords(out, recs);
}

void PutPeerRequestMsg(uint8_t* msg17, uint8_t id, uint32_t block, uint32_t offset, uint32_t length) {
  PutBE32(msg17, 13);
  msg17[4] = id;
  PutBE32(msg17 + 5, block);
  PutBE32(msg17 + 9, offset);
  PutBE32(msg17 + 13, length);
}

void PutPeerPieceHeader(uint8_t* hdr13, uint32_t block, uint32_t offset, uint32_t dataLen, uint32_t trailerLen) {
  // dataLen <= 4096 and trailerLen <= 16: the sum stays tiny.
  PutBE32(hdr13, 9 + dataLen + trailerLen);
  hdr13[4] = PEER_MSG_PIECE;
  PutBE32(hdr13 + 5, block);
  PutBE32(hdr13 + 9, offset);
}
