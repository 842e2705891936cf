/*
 * Turns the bytes of a peer link into typed messages and back, keeping no state between calls. On
 * receipt, PeekPeerFrame first tells whether a whole message is at the front of the buffer and how
 * long it is; that total then goes to the reader matching the id. The readers fetch several
 * fields, test the cursor once, and only then hand out the values. The builders write the length
 * before the payload, so each computes its size up front. Lengths, blocks and offsets travel
 * big-endian, while the address fields and user ids handled here are little-endian.
 */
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

// Consumes nothing: the caller drops *pTotal bytes itself. For kNeedMore and kTooLong *pTotal is
// left as it was, so it must not be used then.
PeerFrame PeekPeerFrame(const uint8_t* data, size_t len, uint32_t* pTotal) {
  CWireReader r(data, len);
  const uint32_t n = r.GetBE32();
  if (!r.ok()) return PeerFrame::kNeedMore;
  if (n == 0) {
    if (pTotal) *pTotal = 4;
    return PeerFrame::kKeepAlive;
  }
  // Tested before the wait for more bytes, so an oversized length is refused from its four bytes
  // alone instead of making the caller buffer up to 4 GiB.
  if (n > kMaxPeerMessageLen) return PeerFrame::kTooLong;
  // The length field is already consumed here: a request with n = 13 needs 13 more bytes, 17 in
  // the buffer.
  if (r.Remaining() < n) return PeerFrame::kNeedMore;
  // n <= kMaxPeerMessageLen, so 4 + n cannot overflow.
  if (pTotal) *pTotal = 4 + n;
  return PeerFrame::kMessage;
}

// Every reader below gets a whole message of total bytes: length field, id, payload. The exact
// sizes they demand are protocol rules; the cursor keeps every read inside the message.
namespace {

// A cursor over a message's payload (after its length field and id).
CWireReader PayloadOf(const uint8_t* data, uint32_t total) {
  CWireReader r(data, total);
  r.Skip(5);
  return r;
}

}  // namespace

bool ReadPeerU32Msg(const uint8_t* data, uint32_t total, uint32_t* pValue) {
  // 4 length bytes, 1 id byte and a 4-byte value.
  if (total != 9) return false;
  CWireReader r = PayloadOf(data, total);
  const uint32_t v = r.GetBE32();
  if (!r.ok()) return false;
  *pValue = v;
  return true;
}

// Checks the layout only (4 + 1 + 3 * 4 = 17 bytes); whether block, offset and length fit the film
// is for the caller to judge.
bool ReadPeerRequestMsg(const uint8_t* data, uint32_t total, PeerBlockRange& out) {
  if (total != 17) return false;
  CWireReader r = PayloadOf(data, total);
  PeerBlockRange range;
  range.block = r.GetBE32();
  range.offset = r.GetBE32();
  range.length = r.GetBE32();
  if (!r.ok()) return false;
  out = range;
  return true;
}

// The view points into data without copying, so it is valid only as long as the receive buffer
// stays unchanged. With total 4109 the length is 4109 - 13 = 4096.
bool ReadPeerPieceMsg(const uint8_t* data, uint32_t total, PeerPieceView& out) {
  CWireReader r = PayloadOf(data, total);
  PeerPieceView view;
  view.block = r.GetBE32();
  view.offset = r.GetBE32();
  view.length = static_cast<uint32_t>(r.Remaining());
  view.data = r.Take(view.length);
  if (!r.ok() || view.length == 0) return false;  // a piece carries at least one byte
  out = view;
  return true;
}

bool ReadPeerInfoMsg(const uint8_t* data, uint32_t total, PeerAddrRecord& out) {
  // NAT type, external IP, external port, local IP, local port: 16 bytes after the id.
  CWireReader r = PayloadOf(data, total);
  PeerAddrRecord rec;
  rec.natType = r.GetLE32();
  rec.externalIp = r.GetLE32();
  rec.externalPort = r.GetLE16();
  rec.localIp = r.GetLE32();
  rec.localPort = r.GetLE16();
  // Bytes after the 16 are accepted and ignored, which our own longer message from
  // AppendPeerInfoMsg depends on.
  if (!r.ok()) return false;
  out = rec;
  return true;
}

bool ReadPeerListRequestMsg(const uint8_t* data, uint32_t total, PeerListRequest& out) {
  CWireReader r = PayloadOf(data, total);
  // Any flag value other than 1 asks for all peers.
  const bool seedsOnly = r.Get8() == 1;
  if (!r.ok()) return false;
  out.seedsOnly = seedsOnly;
  out.excludedUids.clear();
  // Taken from the bytes present, so the loop cannot run past the message: a total of 14 leaves 8
  // bytes after the flag, giving 2 ids.
  size_t n = r.Remaining() / 4;  // a remainder is never read
  if (n > kMaxPeerListExcludes) n = kMaxPeerListExcludes;
  for (size_t i = 0; i < n; ++i) out.excludedUids.push_back(r.GetLE32());
  return true;
}

namespace {
// count records at the cursor into out, which is replaced only when all of them are whole.
bool ReadRecords(CWireReader& r, uint32_t count, std::vector<ZRS_PEER_ADDR_INFO>& out) {
  // Allocates for count before any record is read, so callers must cap count first.
  std::vector<ZRS_PEER_ADDR_INFO> recs(count);
  for (ZRS_PEER_ADDR_INFO& rec : recs) ZrsGetPeerAddrInfo(r, rec);
  if (!r.ok()) return false;
  out = std::move(recs);
  return true;
}
}  // namespace

bool ReadPeerListReplyMsg(const uint8_t* data, uint32_t total, std::vector<ZRS_PEER_ADDR_INFO>& out) {
  CWireReader r = PayloadOf(data, total);
  const uint32_t count = r.GetBE32();
  if (!r.ok() || count > kMaxPeerListRecords) return false;
  return ReadRecords(r, count, out);
}

// Unlike the list reply, out is emptied at once, so a failure leaves no old records. The code is
// stored before the records are checked and can be set even when this returns false.
bool ReadPeerStatusMsg(const uint8_t* data, uint32_t total, uint32_t* pCode, std::vector<ZRS_PEER_ADDR_INFO>& out) {
  out.clear();
  CWireReader r = PayloadOf(data, total);
  const uint32_t code = r.GetBE32();
  const uint32_t count = r.GetBE32();
  if (!r.ok()) return false;
  *pCode = code;
  if (count > kMaxStatusRecords) return false;
  return ReadRecords(r, count, out);
}

namespace {
// len counts the id and payload but not its own four bytes.
void PutMsgHead(CWireWriter& w, uint32_t len, uint8_t id) {
  w.PutBE32(len);
  w.Put8(id);
}
void PutRecords(CWireWriter& w, const std::vector<ZRS_PEER_ADDR_INFO>& recs) {
  for (const ZRS_PEER_ADDR_INFO& r : recs) ZrsPutPeerAddrInfo(w, r);
}
}  // namespace

void AppendPeerMsg(std::vector<uint8_t>& out, uint8_t id) {
  CWireWriter w(out);
  PutMsgHead(w, 1, id);
}

void AppendPeerU32Msg(std::vector<uint8_t>& out, uint8_t id, uint32_t value) {
  CWireWriter w(out);
  PutMsgHead(w, 5, id);
  w.PutBE32(value);
}

void AppendPeerRequestMsg(std::vector<uint8_t>& out, uint8_t id, uint32_t block, uint32_t offset, uint32_t length) {
  CWireWriter w(out);
  PutMsgHead(w, 13, id);
  w.PutBE32(block);
  w.PutBE32(offset);
  w.PutBE32(length);
}

void AppendPeerBitfieldMsg(std::vector<uint8_t>& out, const std::vector<bool>& have) {
  const uint32_t n = PeerBitfieldBytes(static_cast<uint32_t>(have.size()));
  std::vector<uint8_t> bits(n, 0);
  // Block 0 is the top bit of the first byte: block 10 sets 0x80 >> 2 = 0x20 in byte 1. Spare bits
  // at the end stay zero.
  for (size_t i = 0; i < have.size(); ++i)
    if (have[i]) bits[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  CWireWriter w(out);
  PutMsgHead(w, n + 1, PEER_MSG_BITFIELD);
  w.PutBytes(bits.data(), bits.size());
}

void AppendPeerInfoMsg(std::vector<uint8_t>& out, const PeerAddrRecord& rec) {
  static const char kDigits[] = "0123456789";
  CWireWriter w(out);
  // 96 = id 1 + address fields 16 + zeros 8 + digits 70 + final zero 1; changing any part means
  // changing this number.
  PutMsgHead(w, 96, PEER_MSG_PEER_INFO);
  w.PutLE32(rec.natType);
  w.PutLE32(rec.externalIp);
  w.PutLE16(rec.externalPort);
  w.PutLE32(rec.localIp);
  w.PutLE16(rec.localPort);
  w.Zeros(8);
  for (int i = 0; i < 7; ++i) w.PutBytes(kDigits, 10);
  w.Put8(0);
}

void AppendPeerListRequestMsg(std::vector<uint8_t>& out, bool seedsOnly, const std::vector<uint32_t>& excluded) {
  size_t n = excluded.size();
  if (n > kMaxPeerListExcludes) n = kMaxPeerListExcludes;
  CWireWriter w(out);
  PutMsgHead(w, static_cast<uint32_t>(2 + 4 * n), PEER_MSG_PEER_LIST_REQ);
  w.Put8(seedsOnly ? 1 : 0);
  for (size_t i = 0; i < n; ++i) w.PutLE32(excluded[i]);
}

void AppendPeerListReplyMsg(std::vector<uint8_t>& out, const std::vector<ZRS_PEER_ADDR_INFO>& recs) {
  CWireWriter w(out);
  // 5 is the id and the count. The number of records is not capped here, and ReadPeerListReplyMsg
  // refuses more than kMaxPeerListRecords.
  PutMsgHead(w, static_cast<uint32_t>(5 + ZRS_PEER_ADDR_INFO_LEN * recs.size()), PEER_MSG_PEER_LIST_RSP);
  w.PutBE32(static_cast<uint32_t>(recs.size()));
  PutRecords(w, recs);
}

void AppendPeerStatusMsg(std::vector<uint8_t>& out, uint32_t code, const std::vector<ZRS_PEER_ADDR_INFO>& recs) {
  CWireWriter w(out);
  PutMsgHead(w, static_cast<uint32_t>(9 + ZRS_PEER_ADDR_INFO_LEN * recs.size()), PEER_MSG_STATUS);
  w.PutBE32(code);
  w.PutBE32(static_cast<uint32_t>(recs.size()));
  PutRecords(w, recs);
}

void PutPeerRequestMsg(uint8_t* msg17, uint8_t id, uint32_t block, uint32_t offset, uint32_t length) {
  CWireWriter w(msg17, kPeerRequestMsgLen);
  PutMsgHead(w, 13, id);
  w.PutBE32(block);
  w.PutBE32(offset);
  w.PutBE32(length);
}

// Writes the header only; the caller must send exactly dataLen + trailerLen bytes after it, or the
// receiver loses the message boundary. With 4096 and 16 the length field is 4121 and the whole
// message 4125 bytes.
void PutPeerPieceHeader(uint8_t* hdr13, uint32_t block, uint32_t offset, uint32_t dataLen, uint32_t trailerLen) {
  CWireWriter w(hdr13, kPieceHeaderLen);
  // dataLen <= 4096 and trailerLen <= 16: the sum stays tiny.
  PutMsgHead(w, 9 + dataLen + trailerLen, PEER_MSG_PIECE);
  w.PutBE32(block);
  w.PutBE32(offset);
}
