// CRtmpPacket: one RTMP message: the chunk reader that measures and assembles a received
// message, the writer that cuts one into chunks, payload accessors and the message factories.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "live/LiveMetaData.h"
#include "live/amf/AMF0Serializer.h"
#include "live/amf/IOBuffer.h"
#include "live/amf/Variant.h"

// RTMP message types the system handles or sends.
enum : uint8_t {
  RTMP_MSG_SET_CHUNK_SIZE = 1,
  RTMP_MSG_ABORT = 2,
  RTMP_MSG_ACK = 3,
  RTMP_MSG_USER_CONTROL = 4,
  RTMP_MSG_WINDOW_ACK_SIZE = 5,
  RTMP_MSG_SET_PEER_BW = 6,
  RTMP_MSG_AUDIO = 8,
  RTMP_MSG_VIDEO = 9,
  RTMP_MSG_AMF3_COMMAND = 17,
  RTMP_MSG_AMF0_DATA = 18,
  RTMP_MSG_AMF0_COMMAND = 20,
  RTMP_MSG_AGGREGATE = 22,
};

// User Control event types.
enum : uint16_t {
  RTMP_UC_STREAM_BEGIN = 0,
  RTMP_UC_SET_BUFFER_LENGTH = 3,
  RTMP_UC_PING_REQUEST = 6,
  RTMP_UC_PING_RESPONSE = 7,
};

// The header memory of one chunk stream of a connection. Starts all zero.
struct _RtmpPartHeader {
  uint32_t nTimeStamp = 0;      // the last message's timestamp (absolute, milliseconds)
  uint32_t nLength = 0;         // message length
  uint8_t nType = 0;            // message type
  uint32_t nStreamId = 0;       // message stream id
  uint32_t nTimeDelta = 0;      // the last timestamp field (a delta for formats 1 and 2)
  bool bExtended = false;       // the last timestamp field was 0xFFFFFF: a 32-bit field follows
  uint32_t nExtendedField = 0;  // that 32-bit field
};

using RtmpHeaderMap = std::map<uint32_t, _RtmpPartHeader>;

class CRtmpPacket {
 public:
  // Largest chunk stream id (three-byte basic header) and message length.
  static constexpr uint32_t kMaxChunkStreamId = 65599;
  static constexpr uint32_t kMaxMessageLength = 0xFFFFFF;
  // Chunk sizes are used up to this value: a larger one cuts no message.
  static constexpr uint32_t kMaxChunkSize = 0xFFFFFF;
  // Result of IsHaveRtmpPacket for bytes that are not a valid chunk stream.
  static constexpr int64_t kBadChunk = -1;

  CRtmpPacket();
  virtual ~CRtmpPacket() = default;
  CRtmpPacket(const CRtmpPacket&) = delete;
  CRtmpPacket& operator=(const CRtmpPacket&) = delete;

  // Chunk stream id and header size of the basic header at p (1, 2 or 3 bytes); false
  // when fewer than the basic header's bytes are present.
  static bool ReadBasicHeader(const uint8_t* p, uint32_t len, uint32_t& csid, uint32_t& size);

  // Total byte length of the first message at p when all of it is present; 0 when more
  // bytes are needed; kBadChunk when a continuation chunk belongs to another chunk
  // stream or is not format 3 (chunks of different streams interleaved). mem is the
  // header memory of the message's chunk stream, not changed here.
  static int64_t IsHaveRtmpPacket(const uint8_t* p, uint32_t len, uint32_t chunkSize, const _RtmpPartHeader& mem);
  // Assembles the message of exactly len bytes at p (measured by IsHaveRtmpPacket with the
  // same chunk size and memory) and updates mem; null when the bytes are not one message.
  static std::unique_ptr<CRtmpPacket> ParseRtmpPacket(const uint8_t* p, uint32_t len, uint32_t chunkSize,
                                                      _RtmpPartHeader& mem);

  // The message cut into chunks of chunkSize payload bytes (null for chunk size 0).
  std::unique_ptr<uint8_t[]> GetPakcetOrgBuffer(uint32_t& outLen, uint32_t chunkSize) const;
  // Appends the chunked message to out; false for chunk size 0 or an oversized payload.
  bool AppendChunks(std::vector<uint8_t>& out, uint32_t chunkSize) const;
  // Appends a received message as a self-contained unit: a full (format 0) first header
  // with its absolute timestamp, its chunk stream, type and stream id, then its payload
  // cut with chunkSize. It reads the same for any header memory a reader has.
  bool AppendSelfContained(std::vector<uint8_t>& out, uint32_t chunkSize) const;
  // Cuts a payload into chunks behind a header of headerLen bytes (12, 8, 4 or 1).
  static bool CutMessage(std::vector<uint8_t>& out, uint8_t headerLen, uint32_t csid, uint8_t type, uint32_t streamId,
                         uint32_t timeStamp, const uint8_t* payload, uint32_t len, uint32_t chunkSize);
  // Size of all continuation headers of a message, and the header itself (up to 7 bytes:
  // basic header, then the extended timestamp when one is sent).
  static uint32_t GetAddLen(uint32_t csid, uint32_t chunkSize, uint32_t payloadLen, uint8_t* pHeader,
                            uint32_t& headerSize, bool bExtended = false, uint32_t extendedField = 0);

  // Accessors of a received message.
  Variant GetVariantByIndex(uint32_t index) const;
  std::string GetStringByIndex(uint32_t index) const;
  uint8_t GetRawBufferU8(uint32_t offset) const;
  uint32_t GetRawBufferU32(uint32_t offset) const;
  const uint8_t* GetRawBuffer() const { return m_RecvBuffer.GetPointer(); }
  uint32_t GetRawLength() const { return m_RecvBuffer.GetAvailableBytesCount(); }
  size_t GetVariantCount() const { return m_vecVariant.size(); }
  void ParsePingPacket(uint16_t& eventType, uint32_t& value1, uint32_t& value2, uint32_t& value3) const;

  uint8_t GetHeaderLen() const { return m_nHeaderLen; }
  uint32_t GetChunkStreamId() const { return m_nChunkStreamId; }
  uint8_t GetMessageType() const { return m_nMessageType; }
  uint32_t GetTimeStamp() const { return m_nTimeStamp; }
  uint32_t GetStreamId() const { return m_nStreamId; }
  IOBuffer& GetSendBuffer() { return m_SendBuffer; }
  const IOBuffer& GetSendBuffer() const { return m_SendBuffer; }

  // A new empty message for sending; header length 12, 8, 4 or 1 (format 0 to 3).
  static std::unique_ptr<CRtmpPacket> GeneratePacket(uint32_t csid, uint32_t streamId, uint8_t type, uint32_t timeStamp,
                                                     uint8_t headerLen);

  // Factories: a new message for sending with its payload written.
  static std::unique_ptr<CRtmpPacket> GenerateChangeChunkSizeResponse(uint32_t csid, uint32_t chunkSize);
  static std::unique_ptr<CRtmpPacket> GenerateKeepAliveSizePacket(uint32_t csid, uint32_t byteCount);
  static std::unique_ptr<CRtmpPacket> GeneratePingPacket(uint32_t csid, uint32_t timeStamp, uint16_t eventType,
                                                         uint32_t value1, uint32_t value2, uint32_t value3);
  static std::unique_ptr<CRtmpPacket> GenerateServerBWPacket(uint32_t csid, uint32_t timeStamp);
  static std::unique_ptr<CRtmpPacket> GenerateClientBWPacket(uint32_t csid, uint32_t timeStamp);
  static std::unique_ptr<CRtmpPacket> GenerateConnectPacket(uint32_t csid, const std::string& app,
                                                            const std::string& tcUrl);
  static std::unique_ptr<CRtmpPacket> GenerateConnectResponse(uint32_t csid);
  static std::unique_ptr<CRtmpPacket> GenerateCreateStreamPacket(uint32_t csid, double transaction);
  static std::unique_ptr<CRtmpPacket> GenerateCreateStreamResponse(uint32_t csid, double transaction);
  static std::unique_ptr<CRtmpPacket> GeneratePlayPacket(uint32_t csid, uint32_t streamId,
                                                         const std::string& streamName);
  static std::unique_ptr<CRtmpPacket> GeneratePlayResponse(uint32_t csid, uint32_t streamId,
                                                           const std::string& timecodeOffset, int statusKind);
  static std::unique_ptr<CRtmpPacket> GenerateRtmpSampleAccessResponse(uint32_t csid, uint32_t streamId, bool audio,
                                                                       bool video);
  static std::unique_ptr<CRtmpPacket> GenerateonMetaDataResponse(uint32_t csid, uint32_t streamId,
                                                                 const _stMetaData* pMetaData);

  // Status codes of GeneratePlayResponse by kind (0 to 8).
  static const char* PlayStatusCode(int statusKind);

 private:
  std::vector<Variant> m_vecVariant;
  uint8_t m_nHeaderLen;
  uint32_t m_nChunkStreamId;
  uint8_t m_nMessageType;
  uint32_t m_nTimeStamp;
  uint32_t m_nStreamId;
  IOBuffer m_RecvBuffer;
  AMF0Serializer m_amf0;
  IOBuffer m_SendBuffer;
};
