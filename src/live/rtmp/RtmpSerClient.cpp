#include "live/rtmp/RtmpSerClient.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "live/ILivePlayerChannel.h"
#include "live/LiveThreadMsg.h"
#include "live/rtmp/RtmpHandshake.h"
#include "live/rtmp/RtmpServer.h"
#include "live/rtmp/RtmpStoredRun.h"

namespace {

constexpr uint32_t kC0C1Len = 1 + CRtmpHandshake::kBlockSize;
constexpr uint32_t kS0S1S2Len = 1 + 2 * CRtmpHandshake::kBlockSize;
constexpr uint32_t kChannelNameLen = 32;
constexpr uint32_t kMinStreamNameLen = 3;
// A chunk size is a 31-bit number on the wire.
constexpr uint32_t kMaxChunkSizeField = 0x7FFFFFFF;

}  // namespace

CRtmpSerClient::CRtmpSerClient(CRtmpServer* pServer)
    : CRtmpCommon(kFirstRecvCapacity, kMaxRecvCapacity),
      m_pServer(pServer),
      m_pChannel(nullptr),
      m_nState(kWaitC0C1),
      m_nChunkSize(kDefaultChunkSize),
      m_nRecvChunkSize(kDefaultChunkSize),
      m_llCursor(0),
      m_nCursorSent(0),
      m_llDataID(0),
      m_bHandOverPending(false),
      m_bClosePosted(false),
      m_nStreamQueued(0) {
  // A player whose socket is full goes on when the socket has room (write readiness); its
  // thread serves it besides only when the store has something new.
}

CRtmpSerClient::~CRtmpSerClient() {
  if (m_pChannel) m_pChannel->Release();
}

void CRtmpSerClient::Reset() {
  DiscardBuffers();
  m_nState = kWaitC0C1;
  m_nChunkSize = kDefaultChunkSize;
  m_nRecvChunkSize = kDefaultChunkSize;
  m_mapHeaders.clear();
  m_llCursor = 0;
  m_nCursorSent = 0;
  m_llDataID = 0;
  m_bHandOverPending = false;
  m_nStreamQueued = 0;
}

int64_t CRtmpSerClient::IsBufferReady(const uint8_t* pData, uint32_t nLen) {
  if (nLen == 0) return 0;
  switch (m_nState) {
    case kWaitC0C1: return nLen >= kC0C1Len ? kC0C1Len : 0;
    case kWaitC2: return nLen >= CRtmpHandshake::kBlockSize ? CRtmpHandshake::kBlockSize : 0;
    default:
      // A message longer than the receive buffer's limit never completes: the buffer
      // cannot grow for it and the connection is closed.
      return CheckBuffer(pData, nLen, m_nRecvChunkSize, m_mapHeaders);
  }
}

int CRtmpSerClient::PerformHandshake(const uint8_t* pC0C1) {
  uint8_t reply[kS0S1S2Len];
  if (!CRtmpHandshake::PerformHandshake(pC0C1, reply)) {
    std::fprintf(stderr, "rtmp server: no key pair for the handshake; nothing sent\n");
    return 0;
  }
  return SendData(reply, sizeof reply) >= 0 ? 1 : 0;
}

int CRtmpSerClient::ProcessPacket(const uint8_t* pData, uint32_t nLen, bool& bStop) {
  if (m_nState == kWaitC0C1) {
    // Only the plain version 3 is spoken; other bytes are dropped and the next 1537
    // bytes are taken as a new C0 and C1.
    if (pData[0] == CRtmpHandshake::kVersion) {
      PerformHandshake(pData);
      m_nState = kWaitC2;
    }
    return static_cast<int>(nLen);
  }
  if (m_nState == kWaitC2) {
    m_nState = kHandshakeDone;  // C2 is not examined
    return static_cast<int>(nLen);
  }
  std::unique_ptr<CRtmpPacket> pkt = ParsePacket(pData, nLen, m_nRecvChunkSize, m_mapHeaders);
  if (!pkt) return -1;
  switch (pkt->GetMessageType()) {
    case RTMP_MSG_SET_CHUNK_SIZE: {
      // The player's own chunk size: its later messages are read with it.
      const uint32_t size = pkt->GetRawBufferU32(0) & kMaxChunkSizeField;
      if (size) m_nRecvChunkSize = size;
      break;
    }
    case RTMP_MSG_AMF0_COMMAND:
      OnCommand(*pkt, bStop);
      if (GetSendDataLen() > kMaxCommandBacklog + m_nStreamQueued) {
        std::fprintf(stderr, "rtmp server: player %s reads nothing of %u queued bytes; closed\n",
                     m_strStreamName.c_str(), GetSendDataLen());
        return -1;
      }
      break;
    default:
      // Acknowledgement, User Control, Window Acknowledgement Size, data, AMF3 commands,
      // media: read and ignored.
      break;
  }
  return static_cast<int>(nLen);
}

void CRtmpSerClient::OnCommand(const CRtmpPacket& pkt, bool& bStop) {
  const Variant nameValue = pkt.GetVariantByIndex(0);
  if (nameValue.GetType() != V_STRING) return;
  const std::string name = static_cast<std::string>(nameValue);
  if (name == "connect") {
    OnConnectCommand(pkt);
  } else if (name == "createStream") {
    if (m_nState == kHandshakeDone) m_nState = kStreamCreated;
    // The stream is always 1; the answer carries the request's transaction number, which
    // the player matches it by.
    const Variant txn = pkt.GetVariantByIndex(1);
    const double t = txn.GetType() == V_DOUBLE ? static_cast<double>(txn) : 2.0;
    SendRtmpPacket(CRtmpPacket::GenerateCreateStreamResponse(kCommandChunkStream, t), m_nChunkSize);
  } else if (name == "play") {
    const std::string stream = pkt.GetStringByIndex(3);
    if (stream.size() >= kMinStreamNameLen) OnPlayCommand(stream, bStop);
  }
  // "_error" and every other command: ignored.
}

void CRtmpSerClient::OnConnectCommand(const CRtmpPacket& pkt) {
  if (pkt.GetVariantByIndex(2).GetType() != V_MAP) return;
  m_nChunkSize = kServerChunkSize;
  std::unique_ptr<CRtmpPacket> pkts[5] = {
      CRtmpPacket::GenerateServerBWPacket(kControlChunkStream, 0),
      CRtmpPacket::GenerateClientBWPacket(kControlChunkStream, 0),
      CRtmpPacket::GeneratePingPacket(kControlChunkStream, 0, RTMP_UC_STREAM_BEGIN, 0, 0xFFFFFFFF, 0xFFFFFFFF),
      CRtmpPacket::GenerateChangeChunkSizeResponse(kControlChunkStream, kServerChunkSize),
      CRtmpPacket::GenerateConnectResponse(kCommandChunkStream)};
  SendRtmpPackets(m_nChunkSize, 5, pkts);
}

void CRtmpSerClient::OnPlayCommand(const std::string& name, bool& bStop) {
  if (m_pChannel) {
    // A connection that belongs to a channel: the same channel answers again; any other
    // name ends the connection, so only its own channel ever holds it.
    ILivePlayerChannel* found = m_pServer ? m_pServer->FindLiveSession(name) : nullptr;
    const bool same = found == m_pChannel;
    if (found) found->Release();
    if (!same || !m_pChannel->IsSelfThread()) {
      OnClose(0);
      return;
    }
    m_strStreamName = name;
    AnswerPlay();
    return;
  }
  m_strStreamName = name;
  ILivePlayerChannel* ch = m_pServer ? m_pServer->FindLiveSession(name) : nullptr;
  if (!ch && name.size() == kChannelNameLen && m_pServer) {
    ch = m_pServer->CreateLiveSession(name);
    // Made by someone else meanwhile: play that one.
    if (!ch) ch = m_pServer->FindLiveSession(name);
  }
  if (!ch) {
    OnClose(0);
    return;
  }
  m_pChannel = ch;
  if (ch->IsSelfThread()) {
    AnswerPlay();
    return;
  }
  // The channel's state is read on its own thread only: the answer waits for the first
  // send there. The receive pass ends with this unit; OnReceive then hands over.
  m_nState = kPlayPending;
  m_bHandOverPending = true;
  bStop = true;
}

void CRtmpSerClient::AnswerPlay() {
  if (m_pChannel->IsHeaderReady()) {
    SendRtmpPlayRsp();
    m_nState = kPlayAnswered;
  } else {
    m_nState = kPlayPending;
  }
}

int CRtmpSerClient::OnReceive(int nErrorCode) {
  CAutoRefBase_PTR hold(this);
  CRtmpCommon::OnReceive(nErrorCode);
  if (m_bHandOverPending) {
    m_bHandOverPending = false;
    if (GetSocket() >= 0) HandOver();
  }
  return 0;
}

void CRtmpSerClient::HandOver() {
  // The server's list reference travels with the message; a connection the server does
  // not list (none made it) gets one of its own for the trip.
  const bool listed = m_pServer && m_pServer->RemoveRtmpSerClient(this);
  if (!listed) AddRef();
  ILivePlayerChannel* ch = m_pChannel;
  const int fd = Detach();
  if (ch->PostLiveSessionThreadMessage(kLiveMsgRtmpSerClientAccept, reinterpret_cast<intptr_t>(this), fd)) {
    return;  // the connection belongs to the channel's thread from here on
  }
  std::fprintf(stderr, "rtmp server: channel %s has no thread; player closed\n", m_strStreamName.c_str());
  close(fd);
  Reset();
  Release();
}

int CRtmpSerClient::AttachOnChannelThread(int fd, ILivePlayerChannel* pChannel) {
  if (!m_pChannel && pChannel) {
    pChannel->AddRef();
    m_pChannel = pChannel;
  }
  if (!m_pChannel || (pChannel && pChannel != m_pChannel) || !m_pChannel->IsSelfThread()) return -1;
  return Attach(fd, false);
}

int CRtmpSerClient::SendChunkSize(uint32_t chunkSize) {
  const int r =
      SendRtmpPacket(CRtmpPacket::GenerateChangeChunkSizeResponse(kControlChunkStream, chunkSize), m_nChunkSize);
  m_nChunkSize = chunkSize;
  return r;
}

int CRtmpSerClient::SendRtmpPlayRsp() {
  if (!m_pChannel) return 0;
  // The player ends with the chunk size the stored messages are cut with.
  const uint32_t first = m_pChannel->GetFirstChunkSize() & kMaxChunkSizeField;
  if (first && first != m_nChunkSize && SendChunkSize(first) < 0) return 0;
  std::unique_ptr<CRtmpPacket> pkts[4] = {
      CRtmpPacket::GeneratePingPacket(kControlChunkStream, 0, RTMP_UC_STREAM_BEGIN, kPlayStreamId, 0xFFFFFFFF,
                                      0xFFFFFFFF),
      CRtmpPacket::GeneratePlayResponse(kStatusChunkStream, kPlayStreamId, "", 0),
      CRtmpPacket::GeneratePlayResponse(kStatusChunkStream, kPlayStreamId, "", 1),
      CRtmpPacket::GenerateRtmpSampleAccessResponse(kStatusChunkStream, kPlayStreamId, false, false)};
  if (SendRtmpPackets(m_nChunkSize, 4, pkts) < 0) return 0;
  const uint32_t later = m_pChannel->GetChunkSize() & kMaxChunkSizeField;
  if (later && later != m_nChunkSize && SendChunkSize(later) < 0) return 0;
  return 1;
}

int CRtmpSerClient::SendInitCodec() {
  if (!m_pChannel) return 0;
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  if (!m_pChannel->ReadHeaderData(p, n) || !n) return 1;
  // The codec configuration only: pictures and sound kept with it are the stream's first
  // ones, and the player goes on at a key frame of the blocks, far later in the stream.
  std::vector<uint8_t> config;
  const bool walked = WalkStoredMessages(p, n, m_nChunkSize, [&](const RtmpStoredMessage& m) {
    if (!m.IsMedia() || m.IsCodecConfig()) config.insert(config.end(), p + m.nOffset, p + m.nOffset + m.nSize);
    return true;
  });
  if (!walked) {
    SendData(p, n);  // not a run of whole messages: as stored
  } else if (!config.empty()) {
    SendData(config.data(), static_cast<uint32_t>(config.size()));
  }
  return 1;
}

bool CRtmpSerClient::SendNextBlock(uint32_t& nLen, bool& bMore) {
  nLen = 0;
  bMore = false;
  if (!m_pChannel || (m_nState != kPlayAnswered && m_nState != kStreaming) || !m_pChannel->IsSelfThread()) {
    return false;
  }
  uint64_t id = m_llCursor;
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  // A complete block, else what a source channel's block being filled holds so far: its
  // messages reach the player as they arrive, not when the block is cut. A player at the live
  // edge has its cursor on the block being filled (never a complete one, and never below the
  // window): that is looked at first, which spares it the search of the complete blocks each
  // time a message arrives.
  bool complete = false;
  if (!m_pChannel->ReadFillingBlock(id, p, n)) {
    complete = m_pChannel->ReadBlockData(id, p, n) != 0;
    if (!complete && !m_pChannel->ReadFillingBlock(id, p, n)) return false;
  }
  // A read that moved the cursor (a new player, or one the window left behind) lands on a
  // key frame block: the player starts at that key frame, not at pictures before it that
  // refer to ones it never got. One that starts in the block being filled waits there for a
  // key frame.
  const bool moved = id != m_llCursor;
  uint32_t from = moved ? 0 : m_nCursorSent;
  if (moved) {
    bool key = false;
    WalkStoredMessages(p, n, m_nChunkSize, [&](const RtmpStoredMessage& m) {
      if (!m.IsVideoKeyFrame()) return true;
      from = m.nOffset;
      key = true;
      return false;
    });
    if (!complete && !key) return false;
  }
  if (from > n) from = n;
  if (!complete && from == n) return false;  // nothing new in the block being filled
  if (m_nState == kPlayAnswered) {
    _stMetaData rec;
    const uint8_t* raw = nullptr;
    uint32_t rawLen = 0;
    if (m_pChannel->ReadMetaData(&rec)) {
      if (SendRtmpPacket(CRtmpPacket::GenerateonMetaDataResponse(kMetaDataChunkStream, kPlayStreamId, &rec),
                         m_nChunkSize) < 0) {
        return false;
      }
    } else if (m_pChannel->ReadMetaData(raw, rawLen) && rawLen) {
      if (SendData(raw, rawLen) < 0) return false;
    }
    SendInitCodec();
    if (GetSocket() < 0) return false;
    m_nState = kStreaming;
  }
  if (complete) {
    m_llCursor = id + 1;
    m_nCursorSent = 0;
  } else {
    m_llCursor = id;
    m_nCursorSent = n;
  }
  nLen = n - from;
  if (nLen && SendData(p + from, nLen) < 0) return false;
  m_nStreamQueued = GetSendDataLen();
  bMore = complete;
  return true;
}

int CRtmpSerClient::SendMediaData() {
  uint32_t n = 0;
  bool more = false;
  return SendNextBlock(n, more) ? static_cast<int>(n) : 0;
}

int CRtmpSerClient::OnSend(int) {
  if (m_nState == kWaitC0C1) return 0;
  CAutoRefBase_PTR hold(this);
  if (SendData() < 0 || GetSendDataLen() > 0) return 0;
  if (!m_pChannel || !m_pChannel->IsSelfThread()) return 0;
  if (m_nState == kPlayPending) {
    if (!m_pChannel->IsHeaderReady()) return 0;
    if (!SendRtmpPlayRsp()) return 0;
    m_nState = kPlayAnswered;
  }
  // One block at a time, and only while the socket takes everything queued: a slow
  // player leaves the rest in the store. Once the block being filled has gone out there is
  // nothing newer to look for.
  uint32_t n = 0;
  bool more = true;
  while (more && GetSocket() >= 0 && GetSendDataLen() == 0 && SendNextBlock(n, more)) {
  }
  return 0;
}

int CRtmpSerClient::OnClose(int) {
  CAutoRefBase_PTR hold(this);
  CPortSocket::Close();
  Reset();
  if (m_pChannel && m_pChannel->IsSelfThread()) {
    if (!m_bClosePosted) {
      m_bClosePosted = true;
      // The post carries a reference that the channel's handler drops.
      AddRef();
      if (!m_pChannel->PostLiveSessionThreadMessage(kLiveMsgRtmpSerClientClosed, reinterpret_cast<intptr_t>(this), 0)) {
        Release();
      }
    }
  } else if (m_pServer && m_pServer->IsServerThread()) {
    m_pServer->DestroyRtmpSerClient(this);
  }
  return 0;
}
