/*
 * Turns RTMP chunk bytes into messages and messages back into chunks. On the way in,
 * IsHaveRtmpPacket measures the first message and ParseRtmpPacket takes exactly that many bytes;
 * both rely on WalkMessage, but only the parse updates the chunk stream's header memory, from
 * which the shorter header formats fill their missing fields. Messages must therefore be parsed in
 * arrival order. On the way out, the Generate functions put a payload in m_SendBuffer, and
 * CutMessage writes it behind one message header, with a short header before each further chunk.
 */
#include "live/rtmp/RtmpPacket.h"

#include <cstring>

#include "port/WireCursor.h"

namespace {

// Message header bytes behind the basic header, by chunk format.
constexpr uint32_t kMessageHeaderSize[4] = {11, 7, 3, 0};

// The lengths count a one-byte basic header. Any other value, 1 included, means format 3, which
// has no message header.
uint8_t FormatOfHeaderLen(uint8_t headerLen) {
  switch (headerLen) {
    case 12: return 0;
    case 8: return 1;
    case 4: return 2;
    default: return 3;
  }
}

uint32_t EffectiveChunkSize(uint32_t chunkSize) {
  // A chunk size of 0 is never applied by the endpoints; a huge one cuts nothing.
  if (chunkSize == 0) return 128;
  return chunkSize < CRtmpPacket::kMaxChunkSize ? chunkSize : CRtmpPacket::kMaxChunkSize;
}

// Returns the number of bytes written, up to three. Id 400 gives v = 336 (0x150), written low byte
// first as 0x50 0x01, and ReadBasicHeader restores 64 + 80 + 256 = 400.
uint32_t WriteBasicHeader(uint8_t* out, uint8_t fmt, uint32_t csid) {
  const uint8_t f = static_cast<uint8_t>(fmt << 6);
  if (csid >= 2 && csid < 64) {
    out[0] = static_cast<uint8_t>(f | csid);
    return 1;
  }
  if (csid >= 64 && csid < 320) {
    out[0] = f;
    out[1] = static_cast<uint8_t>(csid - 64);
    return 2;
  }
  // Ids 0 and 1 cannot be written in one byte; they take the three-byte form too.
  const uint32_t v = csid < 64 ? 0 : csid - 64;
  out[0] = static_cast<uint8_t>(f | 1);
  out[1] = static_cast<uint8_t>(v & 0xFF);
  out[2] = static_cast<uint8_t>(v >> 8);
  return 3;
}

// What the walk over one message's chunks learnt.
struct ChunkLayout {
  uint8_t fmt = 0;
  uint32_t csid = 0;
  uint32_t tsField = 0;  // the 24-bit field, or the extended field when that is present
  bool extended = false;
  // The raw 32-bit value that later chunks may repeat; it has a meaning only while extended is
  // set.
  uint32_t extendedField = 0;
  uint32_t length = 0;
  uint8_t type = 0;
  uint32_t streamId = 0;
};

// Walks the chunks of the first message at p. Returns its total size, 0 when more bytes
// are needed, CRtmpPacket::kBadChunk for chunks that do not continue the message. With
// payload set, the payload bytes are appended to it.
int64_t WalkMessage(const uint8_t* p, uint32_t len, uint32_t chunkSize, const _RtmpPartHeader& mem, ChunkLayout& out,
                    IOBuffer* payload) {
  uint32_t bh = 0;
  if (!CRtmpPacket::ReadBasicHeader(p, len, out.csid, bh)) return 0;
  out.fmt = static_cast<uint8_t>(p[0] >> 6);
  // Positions are 64-bit, so adding header and piece sizes cannot wrap before the comparison with
  // len.
  uint64_t pos = bh + kMessageHeaderSize[out.fmt];
  if (pos > len) return 0;
  const uint8_t* h = p + bh;
  // What the format leaves out comes from the chunk stream's memory: format 1 lacks the stream id,
  // format 2 also the length and type, format 3 the time field as well.
  out.length = out.fmt <= 1 ? GetBE24(h + 3) : mem.nLength;
  out.type = out.fmt <= 1 ? h[6] : mem.nType;
  out.streamId = out.fmt == 0 ? GetLE32(h + 7) : mem.nStreamId;
  if (out.fmt <= 2) {
    out.tsField = GetBE24(h);
    out.extended = out.tsField == 0xFFFFFF;
    if (out.extended) {
      // The extended field follows the whole message header, not the 24-bit field it replaces.
      if (pos + 4 > len) return 0;
      out.extendedField = GetBE32(p + pos);
      out.tsField = out.extendedField;
      pos += 4;
    }
  } else {
    out.extended = mem.bExtended;
    out.extendedField = mem.nExtendedField;
    out.tsField = mem.nTimeDelta;
  }
  // Format 3 chunks of a stream whose timestamp is extended repeat the 32-bit field when
  // the sender writes it there (most do); it is taken when its value matches.
  auto skipRepeatedField = [&]() -> bool {
    if (!out.extended) return true;
    if (pos + 4 > len) return false;
    // On a mismatch the four bytes are taken as payload and stay unread, so pos does not move.
    if (GetBE32(p + pos) == out.extendedField) pos += 4;
    return true;
  };
  if (out.fmt == 3 && !skipRepeatedField()) return 0;

  const uint32_t s = EffectiveChunkSize(chunkSize);
  uint32_t remaining = out.length;
  bool first = true;
  // 300 bytes in format 0 with chunk size 128 and one-byte basic headers take 12 + 128 + 1 + 128 +
  // 1 + 44 = 314 bytes. A message of length 0 ends right behind its header.
  while (remaining > 0) {
    if (!first) {
      uint32_t csid2 = 0, bh2 = 0;
      if (!CRtmpPacket::ReadBasicHeader(p + pos, static_cast<uint32_t>(len - pos), csid2, bh2)) return 0;
      // Inside a message only format 3 chunks of the same chunk stream are accepted; another
      // format or id cannot be waited out with more bytes, so it is an error and not a 0.
      if ((p[pos] >> 6) != 3 || csid2 != out.csid) return CRtmpPacket::kBadChunk;
      pos += bh2;
      if (!skipRepeatedField()) return 0;
    }
    first = false;
    const uint32_t piece = remaining < s ? remaining : s;
    // Nothing is remembered about a partial message: a later call with more bytes walks it from
    // its start again.
    if (pos + piece > len) return 0;
    if (payload && !payload->ReadFromBuffer(p + pos, piece)) return CRtmpPacket::kBadChunk;
    pos += piece;
    remaining -= piece;
  }
  return static_cast<int64_t>(pos);
}

}  // namespace

CRtmpPacket::CRtmpPacket()
    : m_nHeaderLen(12), m_nChunkStreamId(0), m_nMessageType(0), m_nTimeStamp(0), m_nStreamId(0) {}

// The low six bits are the id itself, except that 0 and 1 announce one or two further id bytes. On
// false, csid and size are left as they were.
bool CRtmpPacket::ReadBasicHeader(const uint8_t* p, uint32_t len, uint32_t& csid, uint32_t& size) {
  if (!p || len < 1) return false;
  const uint32_t low = p[0] & 0x3F;
  if (low == 0) {
    if (len < 2) return false;
    csid = 64u + p[1];
    size = 2;
  } else if (low == 1) {
    if (len < 3) return false;
    csid = 64u + p[1] + 256u * p[2];
    size = 3;
  } else {
    csid = low;
    size = 1;
  }
  return true;
}

// The header memory is only read and no payload is copied, so this can be repeated while bytes
// arrive without changing what the later parse sees.
int64_t CRtmpPacket::IsHaveRtmpPacket(const uint8_t* p, uint32_t len, uint32_t chunkSize, const _RtmpPartHeader& mem) {
  ChunkLayout layout;
  return WalkMessage(p, len, chunkSize, mem, layout, nullptr);
}

std::unique_ptr<CRtmpPacket> CRtmpPacket::ParseRtmpPacket(const uint8_t* p, uint32_t len, uint32_t chunkSize,
                                                          _RtmpPartHeader& mem) {
  auto pkt = std::make_unique<CRtmpPacket>();
  ChunkLayout l;
  const int64_t total = WalkMessage(p, len, chunkSize, mem, l, &pkt->m_RecvBuffer);
  // The caller passes exactly the size that IsHaveRtmpPacket reported. Incomplete, broken or
  // surplus bytes return null before mem is touched, so a failed parse does not disturb later
  // messages.
  if (total <= 0 || static_cast<uint64_t>(total) != len) return nullptr;

  static const uint8_t kHeaderLen[4] = {12, 8, 4, 1};
  // This length is nominal: it leaves out longer basic headers and the extended timestamp.
  pkt->m_nHeaderLen = kHeaderLen[l.fmt];
  pkt->m_nChunkStreamId = l.csid;
  // Format 0 carries the absolute timestamp; formats 1 and 2 a delta to the last one of
  // the chunk stream; a format 3 message adds the last delta again. Unsigned: wraps.
  uint32_t ts;
  if (l.fmt == 0) {
    ts = l.tsField;
  } else {
    // With 1000 in memory, a format 1 message with delta 40 gets 1040, and a format 3 message
    // after it gets 1080.
    ts = mem.nTimeStamp + l.tsField;
  }
  mem.nTimeStamp = ts;
  // A format 0 timestamp is stored as the delta too, so a format 3 message right after a format 0
  // message at 1000 gets 2000. Format 3 stores none of these fields because it took them from mem.
  if (l.fmt <= 2) {
    mem.nTimeDelta = l.tsField;
    mem.bExtended = l.extended;
    mem.nExtendedField = l.extendedField;
  }
  if (l.fmt <= 1) {
    mem.nLength = l.length;
    mem.nType = l.type;
  }
  if (l.fmt == 0) mem.nStreamId = l.streamId;
  pkt->m_nMessageType = l.type;
  pkt->m_nTimeStamp = ts;
  pkt->m_nStreamId = l.streamId;
  // Just these two types are decoded into values. For the others m_vecVariant stays empty, and the
  // payload is read through the raw buffer getters.
  if (l.type == RTMP_MSG_AMF0_DATA || l.type == RTMP_MSG_AMF0_COMMAND) {
    pkt->m_amf0.ReadAll(pkt->m_RecvBuffer.GetPointer(), pkt->m_RecvBuffer.GetAvailableBytesCount(), pkt->m_vecVariant);
  }
  return pkt;
}

// Builds the header that goes before each chunk after the first and returns how many bytes all of
// them add. pHeader may be null when only the sizes are wanted; otherwise it needs room for 7
// bytes, three of basic header and four of extended timestamp.
uint32_t CRtmpPacket::GetAddLen(uint32_t csid, uint32_t chunkSize, uint32_t payloadLen, uint8_t* pHeader,
                                uint32_t& headerSize, bool bExtended, uint32_t extendedField) {
  uint8_t local[7];
  uint8_t* h = pHeader ? pHeader : local;
  headerSize = WriteBasicHeader(h, 3, csid);
  if (bExtended) {
    PutBE32(h + headerSize, extendedField);
    headerSize += 4;
  }
  const uint32_t s = EffectiveChunkSize(chunkSize);
  // The first chunk sits behind the message header and is not counted. With chunk size 128, a
  // payload of 128 bytes needs no further header, 129 bytes need one and 300 bytes need two.
  const uint32_t count = payloadLen ? (payloadLen - 1) / s : 0;
  return count * headerSize;  // at most 2^24 x 7 bytes
}

// Cuts the outgoing payload with the packet's own header length. For lengths 8 and 4, m_nTimeStamp
// is written as it stands and the receiver adds it as a delta, so it must hold one.
bool CRtmpPacket::AppendChunks(std::vector<uint8_t>& out, uint32_t chunkSize) const {
  return CutMessage(out, m_nHeaderLen, m_nChunkStreamId, m_nMessageType, m_nStreamId, m_nTimeStamp,
                    m_SendBuffer.GetPointer(), m_SendBuffer.GetAvailableBytesCount(), chunkSize);
}

// Cuts a received payload again for sending on. The 12-byte header is forced, whatever format the
// message arrived in, so the receiver needs nothing from earlier messages.
bool CRtmpPacket::AppendSelfContained(std::vector<uint8_t>& out, uint32_t chunkSize) const {
  return CutMessage(out, 12, m_nChunkStreamId, m_nMessageType, m_nStreamId, m_nTimeStamp, m_RecvBuffer.GetPointer(),
                    m_RecvBuffer.GetAvailableBytesCount(), chunkSize);
}

bool CRtmpPacket::CutMessage(std::vector<uint8_t>& out, uint8_t headerLen, uint32_t csid, uint8_t type,
                             uint32_t streamId, uint32_t timeStamp, const uint8_t* payload, uint32_t len,
                             uint32_t chunkSize) {
  // Both refusals come before the first write, so a false result leaves out unchanged. Zero is
  // refused here although EffectiveChunkSize would turn it into 128.
  if (chunkSize == 0) return false;
  if (len > kMaxMessageLength) return false;
  const uint8_t fmt = FormatOfHeaderLen(headerLen);
  // 0xFFFFFF itself needs the extended field too, because that value in the 24-bit field is the
  // marker; 0xFFFFFE still fits.
  const bool extended = fmt <= 2 && timeStamp >= 0xFFFFFF;
  // Room for the largest case: 3 bytes of basic header, 11 of message header and 4 of extended
  // timestamp.
  uint8_t header[18];
  uint32_t n = WriteBasicHeader(header, fmt, csid);
  if (fmt <= 2) {
    PutBE24(header + n, extended ? 0xFFFFFF : timeStamp);
    n += 3;
  }
  if (fmt <= 1) {
    PutBE24(header + n, len);
    header[n + 3] = type;
    n += 4;
  }
  if (fmt == 0) {
    PutLE32(header + n, streamId);
    n += 4;
  }
  if (extended) {
    PutBE32(header + n, timeStamp);
    n += 4;
  }
  uint8_t cont[7];
  uint32_t contSize = 0;
  // The continuation header is the same before every later chunk, so it is built once, and its
  // total size lets the vector grow in one step.
  const uint32_t addLen = GetAddLen(csid, chunkSize, len, cont, contSize, extended, timeStamp);
  out.reserve(out.size() + n + len + addLen);
  out.insert(out.end(), header, header + n);
  const uint32_t s = EffectiveChunkSize(chunkSize);
  for (uint32_t off = 0; off < len; off += s) {
    // off is 0 only for the first piece, which follows the message header directly. An empty
    // payload skips the loop and leaves just the header.
    if (off) out.insert(out.end(), cont, cont + contSize);
    const uint32_t piece = len - off < s ? len - off : s;
    out.insert(out.end(), payload + off, payload + off + piece);
  }
  return true;
}

// Gives the bytes of AppendChunks in a buffer the caller owns; on failure the result is null and
// outLen is 0.
std::unique_ptr<uint8_t[]> CRtmpPacket::GetPakcetOrgBuffer(uint32_t& outLen, uint32_t chunkSize) const {
  outLen = 0;
  std::vector<uint8_t> bytes;
  if (!AppendChunks(bytes, chunkSize)) return nullptr;
  std::unique_ptr<uint8_t[]> out(new uint8_t[bytes.size()]);
  std::memcpy(out.get(), bytes.data(), bytes.size());
  outLen = static_cast<uint32_t>(bytes.size());
  return out;
}

Variant CRtmpPacket::GetVariantByIndex(uint32_t index) const {
  return index < m_vecVariant.size() ? m_vecVariant[index] : Variant();
}

// A missing index gives an empty string, which the caller cannot tell from a stored empty one.
// Values of other types are converted to text.
std::string CRtmpPacket::GetStringByIndex(uint32_t index) const {
  if (index >= m_vecVariant.size()) return std::string();
  const Variant& v = m_vecVariant[index];
  if (v.GetType() == V_STRING) return static_cast<std::string>(v);
  return v.ToString("", 0);
}

uint8_t CRtmpPacket::GetRawBufferU8(uint32_t offset) const {
  // The sum is 64-bit because offset 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits and pass the
  // check. An offset out of range reads as 0, just like a stored zero.
  if (static_cast<uint64_t>(offset) + 1 > GetRawLength()) return 0;
  return GetRawBuffer()[offset];
}

uint32_t CRtmpPacket::GetRawBufferU32(uint32_t offset) const {
  if (static_cast<uint64_t>(offset) + 4 > GetRawLength()) return 0;
  return GetBE32(GetRawBuffer() + offset);
}

// Each field is read only when the payload reaches its end, so 6 bytes yield the event type and
// value1. The missing later values become 0xFFFFFFFF, which GeneratePingPacket in turn takes as
// absent.
void CRtmpPacket::ParsePingPacket(uint16_t& eventType, uint32_t& value1, uint32_t& value2, uint32_t& value3) const {
  const uint32_t len = GetRawLength();
  const uint8_t* p = GetRawBuffer();
  eventType = len >= 2 ? GetBE16(p) : 0;
  value1 = len >= 6 ? GetBE32(p + 2) : 0;
  value2 = len >= 10 ? GetBE32(p + 6) : 0xFFFFFFFF;
  value3 = len >= 14 ? GetBE32(p + 10) : 0xFFFFFFFF;
}

// Common start of the Generate functions: it sets the header fields and leaves the payload empty
// for the caller to append to m_SendBuffer.
std::unique_ptr<CRtmpPacket> CRtmpPacket::GeneratePacket(uint32_t csid, uint32_t streamId, uint8_t type,
                                                         uint32_t timeStamp, uint8_t headerLen) {
  auto pkt = std::make_unique<CRtmpPacket>();
  pkt->m_nChunkStreamId = csid;
  pkt->m_nStreamId = streamId;
  pkt->m_nMessageType = type;
  pkt->m_nTimeStamp = timeStamp;
  pkt->m_nHeaderLen = headerLen;
  return pkt;
}

namespace {

// Integers in control payloads are big-endian, unlike the stream id in the message header.
void PutU32(IOBuffer& b, uint32_t v) {
  uint8_t x[4];
  PutBE32(x, v);
  b.ReadFromBuffer(x, 4);
}

}  // namespace

// This only announces the size. The packet itself is cut with whatever chunk size is later given
// to AppendChunks.
std::unique_ptr<CRtmpPacket> CRtmpPacket::GenerateChangeChunkSizeResponse(uint32_t csid, uint32_t chunkSize) {
  auto pkt = GeneratePacket(csid, 0, RTMP_MSG_SET_CHUNK_SIZE, 0, 12);
  PutU32(pkt->m_SendBuffer, chunkSize);
  return pkt;
}

std::unique_ptr<CRtmpPacket> CRtmpPacket::GenerateKeepAliveSizePacket(uint32_t csid, uint32_t byteCount) {
  // Header length 8 selects format 1, which carries no stream id, so the receiver takes that from
  // an earlier message on the same chunk stream. The time field is a delta of 0 and does not
  // advance its clock.
  auto pkt = GeneratePacket(csid, 0, RTMP_MSG_ACK, 0, 8);
  PutU32(pkt->m_SendBuffer, byteCount);
  return pkt;
}

std::unique_ptr<CRtmpPacket> CRtmpPacket::GeneratePingPacket(uint32_t csid, uint32_t timeStamp, uint16_t eventType,
                                                             uint32_t value1, uint32_t value2, uint32_t value3) {
  auto pkt = GeneratePacket(csid, 0, RTMP_MSG_USER_CONTROL, timeStamp, 12);
  uint8_t ev[2];
  PutBE16(ev, eventType);
  pkt->m_SendBuffer.ReadFromBuffer(ev, 2);
  PutU32(pkt->m_SendBuffer, value1);
  // The values have fixed places, so value3 is written only behind value2. The payload is 6, 10 or
  // 14 bytes long.
  if (value2 != 0xFFFFFFFF) {
    PutU32(pkt->m_SendBuffer, value2);
    if (value3 != 0xFFFFFFFF) PutU32(pkt->m_SendBuffer, value3);
  }
  return pkt;
}

std::unique_ptr<CRtmpPacket> CRtmpPacket::GenerateServerBWPacket(uint32_t csid, uint32_t timeStamp) {
  auto pkt = GeneratePacket(csid, 0, RTMP_MSG_WINDOW_ACK_SIZE, timeStamp, 12);
  PutU32(pkt->m_SendBuffer, 2500000);
  return pkt;
}

std::unique_ptr<CRtmpPacket> CRtmpPacket::GenerateClientBWPacket(uint32_t csid, uint32_t timeStamp) {
  auto pkt = GeneratePacket(csid, 0, RTMP_MSG_SET_PEER_BW, timeStamp, 12);
  PutU32(pkt->m_SendBuffer, 2500000);
  // The limit type is a single byte behind the number, which makes this payload five bytes long.
  pkt->m_SendBuffer.ReadFromByte(2);  // dynamic limit
  return pkt;
}

std::unique_ptr<CRtmpPacket> CRtmpPacket::GenerateConnectPacket(uint32_t csid, const std::string& app,
                                                                const std::string& tcUrl) {
  auto pkt = GeneratePacket(csid, 0, RTMP_MSG_AMF0_COMMAND, 1, 12);
  Variant props;
  props["app"] = app;
  props["flashVer"] = "WIN 11,6,602,180";
  props["swfUrl"] = "http://127.0.0.1/live.swf";
  props["tcUrl"] = tcUrl;
  props["fpad"] = false;
  props["capabilities"] = 239.0;
  props["audioCodecs"] = 3575.0;
  props["videoCodecs"] = 252.0;
  props["videoFunction"] = 1.0;
  props["pageUrl"] = "http://127.0.0.1/live.swf";
  IOBuffer& b = pkt->m_SendBuffer;
  // Command values are read by position: the name, the transaction number, then the object. The
  // number 1 is the one GenerateConnectResponse answers.
  pkt->m_amf0.Write(b, Variant("connect"));
  pkt->m_amf0.Write(b, Variant(1.0));
  pkt->m_amf0.Write(b, props);
  return pkt;
}

// Takes nothing from the request. The transaction number is fixed at 1, so the answer matches a
// connect command sent with that number.
std::unique_ptr<CRtmpPacket> CRtmpPacket::GenerateConnectResponse(uint32_t csid) {
  auto pkt = GeneratePacket(csid, 0, RTMP_MSG_AMF0_COMMAND, 0, 12);
  Variant props;
  props["fmsVer"] = "FMS/3,5,7,7009";
  props["capabilities"] = 31.0;
  props["mode"] = 1.0;
  Variant info;
  info["level"] = "status";
  info["code"] = "NetConnection.Connect.Success";
  info["description"] = "Connection succeeded.";
  info["clientid"] = 695869004.0;
  Variant data;
  data["version"] = "3,5,7,7009";
  data.IsArray(true);
  info["data"] = data;
  info["objectEncoding"] = 0.0;
  IOBuffer& b = pkt->m_SendBuffer;
  pkt->m_amf0.Write(b, Variant("_result"));
  pkt->m_amf0.Write(b, Variant(1.0));
  pkt->m_amf0.Write(b, props);
  pkt->m_amf0.Write(b, info);
  return pkt;
}

// The caller chooses the transaction number and can match the answer by it. The null holds the
// place of the command object.
std::unique_ptr<CRtmpPacket> CRtmpPacket::GenerateCreateStreamPacket(uint32_t csid, double transaction) {
  auto pkt = GeneratePacket(csid, 0, RTMP_MSG_AMF0_COMMAND, 52, 12);
  IOBuffer& b = pkt->m_SendBuffer;
  pkt->m_amf0.Write(b, Variant("createStream"));
  pkt->m_amf0.Write(b, Variant(transaction));
  pkt->m_amf0.WriteNull(b);
  return pkt;
}

// The transaction number must be the one from the request. The last value is the id of the created
// stream, which is 1 in every answer.
std::unique_ptr<CRtmpPacket> CRtmpPacket::GenerateCreateStreamResponse(uint32_t csid, double transaction) {
  auto pkt = GeneratePacket(csid, 0, RTMP_MSG_AMF0_COMMAND, 0, 12);
  IOBuffer& b = pkt->m_SendBuffer;
  pkt->m_amf0.Write(b, Variant("_result"));
  pkt->m_amf0.Write(b, Variant(transaction));
  pkt->m_amf0.WriteNull(b);
  pkt->m_amf0.Write(b, Variant(1.0));
  return pkt;
}

// streamId goes into the message header and names the stream to play on. The name comes fourth,
// behind the transaction number 0 and the null.
std::unique_ptr<CRtmpPacket> CRtmpPacket::GeneratePlayPacket(uint32_t csid, uint32_t streamId,
                                                             const std::string& streamName) {
  auto pkt = GeneratePacket(csid, streamId, RTMP_MSG_AMF0_COMMAND, 0, 12);
  IOBuffer& b = pkt->m_SendBuffer;
  pkt->m_amf0.Write(b, Variant("play"));
  pkt->m_amf0.Write(b, Variant(0.0));
  pkt->m_amf0.WriteNull(b);
  pkt->m_amf0.Write(b, Variant(streamName));
  return pkt;
}

// A kind outside 0 to 8 falls back to the Reset code, so the result is never null.
const char* CRtmpPacket::PlayStatusCode(int statusKind) {
  static const char* const kCodes[9] = {
      "NetStream.Play.Reset",         "NetStream.Play.Start",   "NetStream.Play.UnpublishNotify",
      "NetStream.Play.PublishNotify", "NetStream.Play.Stop",    "NetStream.Pause.Notify",
      "NetStream.Unpause.Notify",     "NetStream.Buffer.Flush", "NetStream.Play.Switch"};
  return statusKind >= 0 && statusKind < 9 ? kCodes[statusKind] : kCodes[0];
}

std::unique_ptr<CRtmpPacket> CRtmpPacket::GeneratePlayResponse(uint32_t csid, uint32_t streamId,
                                                               const std::string& timecodeOffset, int statusKind) {
  auto pkt = GeneratePacket(csid, streamId, RTMP_MSG_AMF0_COMMAND, 53, 12);
  Variant info;
  info["level"] = "status";
  info["code"] = PlayStatusCode(statusKind);
  info["description"] = "Playing Mode Changed";
  info["clientid"] = 695869004.0;
  // Kind 1 is NetStream.Play.Start. Only that status carries the two extra fields, and an empty
  // offset is left out instead of being sent as an empty string.
  if (statusKind == 1) {
    info["isFastPlay"] = false;
    if (!timecodeOffset.empty()) info["timecodeOffset"] = timecodeOffset;
  }
  IOBuffer& b = pkt->m_SendBuffer;
  pkt->m_amf0.Write(b, Variant("onStatus"));
  pkt->m_amf0.Write(b, Variant(0.0));
  pkt->m_amf0.WriteNull(b);
  pkt->m_amf0.Write(b, info);
  return pkt;
}

std::unique_ptr<CRtmpPacket> CRtmpPacket::GenerateRtmpSampleAccessResponse(uint32_t csid, uint32_t streamId, bool audio,
                                                                           bool video) {
  auto pkt = GeneratePacket(csid, streamId, RTMP_MSG_AMF0_DATA, 0, 12);
  IOBuffer& b = pkt->m_SendBuffer;
  // A data message has no transaction number and no null: the two flags follow the name directly,
  // audio first.
  pkt->m_amf0.Write(b, Variant("|RtmpSampleAccess"));
  pkt->m_amf0.Write(b, Variant(audio));
  pkt->m_amf0.Write(b, Variant(video));
  return pkt;
}

std::unique_ptr<CRtmpPacket> CRtmpPacket::GenerateonMetaDataResponse(uint32_t csid, uint32_t streamId,
                                                                     const _stMetaData* pMetaData) {
  auto pkt = GeneratePacket(csid, streamId, RTMP_MSG_AMF0_DATA, 0, 12);
  Variant md;
  // Without metadata the stream-specific numbers are left out and only the fixed texts below are
  // sent. The casts to double match AMF0, whose number type is a double.
  if (pMetaData) {
    md["audiochannels"] = static_cast<double>(pMetaData->audiochannels);
    md["audiocodecid"] = static_cast<double>(pMetaData->audiocodecid);
    md["audiodatarate"] = static_cast<double>(pMetaData->audiodatarate);
    md["audiosamplerate"] = static_cast<double>(pMetaData->audiosamplerate);
    md["avclevel"] = static_cast<double>(pMetaData->avclevel);
    md["avcprofile"] = static_cast<double>(pMetaData->avcprofile);
    md["framerate"] = static_cast<double>(pMetaData->framerate);
    md["height"] = static_cast<double>(pMetaData->height);
    md["width"] = static_cast<double>(pMetaData->width);
    md["videocodecid"] = static_cast<double>(pMetaData->videocodecid);
    md["videodatarate"] = static_cast<double>(pMetaData->videodatarate);
    md["audioinputvolume"] = 100.0;
  }
  md["audiodevice"] = "Default Audio Device";
  md["author"] = "somebody";
  md["copyright"] = "localhost";
  md["creationdate"] = "Mon Nov 10 10:12:08 2013\n";
  md["description"] = "";
  md["keywords"] = "";
  md["presetname"] = "Custom";
  md["rating"] = "";
  md["title"] = "live";
  md["videodevice"] = "Default Video Capture";
  IOBuffer& b = pkt->m_SendBuffer;
  pkt->m_amf0.Write(b, Variant("onMetaData"));
  pkt->m_amf0.Write(b, md);
  return pkt;
}
