#include "live/rtmp/RtmpClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "live/ILiveSourceChannel.h"
#include "live/ILiveSourceStore.h"
#include "live/LiveThreadMsg.h"
#include "port/PortTick.h"
#include "port/PortUtil.h"

namespace {

constexpr char kScheme[] = "rtmp://";
constexpr size_t kSchemeLen = sizeof(kScheme) - 1;
constexpr size_t kMaxUrlRest = 1023;

// A number of the "onMetaData" object cut toward zero (0 for what is not a number or
// lies outside 64 bits).
long long MetaNumber(const Variant& md, const char* key) {
  const Variant* v = md.Find(key);
  if (!v) return 0;
  const double d = static_cast<double>(*v);
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<long long>(d);
}

}  // namespace

bool CRtmpClient::ParseSourceUrl(const std::string& url, SourceUrl& out) {
  if (url.size() < kSchemeLen || makeLower(url.substr(0, kSchemeLen)) != kScheme) return false;
  const std::string rest = url.substr(kSchemeLen);
  if (rest.size() > kMaxUrlRest) return false;
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string hostPart = rest.substr(0, slash);
  const std::string path = rest.substr(slash + 1);
  uint32_t port = kDefaultPort;
  const size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    port = 0;
    for (size_t i = colon + 1; i < hostPart.size() && hostPart[i] >= '0' && hostPart[i] <= '9'; ++i) {
      port = port * 10 + static_cast<uint32_t>(hostPart[i] - '0');
      if (port > 65535) return false;  // would name another port once cut to 16 bits
    }
    hostPart.resize(colon);
  }
  if (hostPart.empty()) return false;
  size_t split;
  const size_t lastColon = path.rfind(':');
  if (lastColon != std::string::npos) {
    split = lastColon == 0 ? std::string::npos : path.rfind('/', lastColon - 1);
  } else {
    split = path.rfind('/');
  }
  if (split == std::string::npos) return false;
  out.host = hostPart;
  out.port = static_cast<uint16_t>(port);
  out.app = path.substr(0, split);
  out.stream = path.substr(split + 1);
  return true;
}

CRtmpClient::CRtmpClient(ILiveSourceChannel* pSession) : m_pSession(pSession), m_nPort(kDefaultPort) { Reset(); }

CRtmpClient::~CRtmpClient() = default;

void CRtmpClient::Reset() {
  CPortSocket::Close();
  DiscardBuffers();
  m_nState = kIdle;
  m_nRecvChunkSize = kDefaultChunkSize;
  m_nFirstChunkSize = 0;
  m_nChunkSizeCount = 0;
  m_mapHeaders.clear();
  m_nKeepAliveBytes = 0;
  m_nKeepAliveDeadline = 0;
  m_nVideoCount = 0;
  m_bAudioSeen = false;
  m_bMeasuring = false;
  m_bMeasureStarted = false;
  m_u64MeasureStart = 0;
  m_u64MeasureBytes = 0;
  m_nRealBitrate = 0;
  m_nSecondBytes = 0;
  m_nInBps = 0;
}

int CRtmpClient::OnReceive(int nErrorCode) {
  CAutoRefBase_PTR hold(this);
  const int r = CRtmpCommon::OnReceive(nErrorCode);
  // The source's messages are acknowledged at once, not after the delayed-acknowledgement
  // timer: a source that holds small messages back until its last segment is acknowledged
  // (Nagle) would otherwise stall the stream for tens of milliseconds now and then. The kernel
  // leaves quick-acknowledgement mode by itself, so it is asked for again after each read.
  if (GetSocket() >= 0) {
    const int one = 1;
    setsockopt(GetSocket(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
  return r;
}

int CRtmpClient::Connect2RtmpServer(const char* lpszUrl) {
  SourceUrl u;
  if (!lpszUrl || !ParseSourceUrl(lpszUrl, u)) return 0;
  return Connect2RtmpServer(u.host, u.port, u.app, u.stream);
}

int CRtmpClient::Connect2RtmpServer(const std::string& host, uint16_t port, const std::string& app,
                                    const std::string& stream) {
  Reset();
  m_strHost = host;
  m_nPort = port;
  m_strApp = app;
  m_strStream = stream;
  // A connect that cannot even start (no socket, a name that does not resolve) ends like
  // a failed one, so the channel tries again later.
  if (Create(0, SOCK_STREAM, nullptr) != 0) {
    Fail("no socket");
    return 1;
  }
  if (Connect(host.c_str(), port) != 0 && errno != EINPROGRESS) {
    Fail("connect refused at once");
  }
  return 1;
}

std::string CRtmpClient::GetTcUrl() const {
  return std::string(kScheme) + m_strHost + ":" + std::to_string(m_nPort) + "/" + m_strApp;
}

void CRtmpClient::Fail(const char* why) {
  std::fprintf(stderr, "rtmp client: %s (%s:%u/%s/%s); the source will be reconnected\n", why, m_strHost.c_str(),
               m_nPort, m_strApp.c_str(), m_strStream.c_str());
  OnClose(0);
}

int CRtmpClient::OnClose(int) {
  CAutoRefBase_PTR hold(this);
  Reset();
  // The post carries a reference that the channel's handler drops.
  AddRef();
  if (!m_pSession ||
      !m_pSession->PostLiveSessionThreadMessage(kLiveMsgRtmpClientClosed, reinterpret_cast<intptr_t>(this), 0)) {
    Release();
  }
  return 0;
}

int CRtmpClient::OnConnect(int nErrorCode) {
  CAutoRefBase_PTR hold(this);
  if (nErrorCode) {
    Fail("connect failed");
    return 0;
  }
  SendHandshake();
  return 0;
}

void CRtmpClient::SendHandshake() {
  // C0: the version; C1: time 0, four zero bytes, 1528 random bytes.
  uint8_t c0c1[1 + 1536];
  std::memset(c0c1, 0, 9);
  c0c1[0] = 3;
  for (size_t i = 9; i < sizeof c0c1; ++i) c0c1[i] = static_cast<uint8_t>(std::rand());
  m_nState = kHandshakeSent;
  SendData(c0c1, sizeof c0c1);
}

int64_t CRtmpClient::IsBufferReady(const uint8_t* pData, uint32_t nLen) {
  if (nLen == 0 || m_nState == kIdle) return 0;
  if (m_nState == kHandshakeSent) return nLen >= kHandshakeReplyLen ? kHandshakeReplyLen : 0;
  return CheckBuffer(pData, nLen, m_nRecvChunkSize, m_mapHeaders);
}

int CRtmpClient::ProcessPacket(const uint8_t* pData, uint32_t nLen, bool&) {
  m_nSecondBytes += nLen;
  if (m_nState == kHandshakeSent) {
    OnHandshakeReply(pData);
    return static_cast<int>(nLen);
  }
  std::unique_ptr<CRtmpPacket> pkt = ParsePacket(pData, nLen, m_nRecvChunkSize, m_mapHeaders);
  if (!pkt) return -1;
  if (m_nState == kPlaySent) CheckKeepAliveSize(nLen);
  OnMessage(*pkt, pData, nLen);
  return static_cast<int>(nLen);
}

void CRtmpClient::OnHandshakeReply(const uint8_t* pData) {
  // S0, S1 and S2 are not examined; C2 echoes S1.
  m_nState = kConnectSent;
  if (SendData(pData + 1, 1536) < 0) return;
  SendRtmpPacket(CRtmpPacket::GenerateConnectPacket(3, m_strApp, GetTcUrl()), GetSendChunkSize());
  m_bMeasuring = true;
  m_bMeasureStarted = false;
  m_u64MeasureStart = 0;
  m_u64MeasureBytes = 0;
}

void CRtmpClient::MakeStoredForm(const CRtmpPacket& pkt, const uint8_t*& pData, uint32_t& nLen) {
  m_vecStored.clear();
  if (!pkt.AppendSelfContained(m_vecStored, m_nRecvChunkSize)) return;  // keeps the unit as it came
  pData = m_vecStored.data();
  nLen = static_cast<uint32_t>(m_vecStored.size());
}

void CRtmpClient::OnMessage(const CRtmpPacket& pkt, const uint8_t* pData, uint32_t nLen) {
  ILiveSourceStore* store = m_pSession ? m_pSession->GetRtmpBuffers() : nullptr;
  const uint8_t type = pkt.GetMessageType();
  // What the store keeps of media and metadata; the unit's own length still counts for
  // acknowledgements and the bitrate.
  const uint8_t* stored = pData;
  uint32_t storedLen = nLen;
  if (store &&
      (type == RTMP_MSG_AUDIO || type == RTMP_MSG_VIDEO || type == RTMP_MSG_AGGREGATE || type == RTMP_MSG_AMF0_DATA)) {
    MakeStoredForm(pkt, stored, storedLen);
  }
  switch (type) {
    case RTMP_MSG_SET_CHUNK_SIZE: {
      // Bit 31 is always zero on the wire; 0 is not applied.
      const uint32_t size = pkt.GetRawBufferU32(0) & 0x7FFFFFFF;
      if (size == 0) break;
      if (m_nChunkSizeCount++ == 0) m_nFirstChunkSize = size;
      m_nRecvChunkSize = size;
      break;
    }
    case RTMP_MSG_USER_CONTROL: {
      if (m_nState != kPlaySent) break;
      uint16_t event = 0;
      uint32_t v1 = 0, v2 = 0, v3 = 0;
      pkt.ParsePingPacket(event, v1, v2, v3);
      if (event == RTMP_UC_PING_REQUEST) {
        SendRtmpPacket(CRtmpPacket::GeneratePingPacket(2, 0, RTMP_UC_PING_RESPONSE, v1, 100, 0xFFFFFFFF),
                       GetSendChunkSize());
      }
      break;
    }
    case RTMP_MSG_WINDOW_ACK_SIZE:
      SendRtmpPacket(CRtmpPacket::GenerateServerBWPacket(2, GetTickCount()), GetSendChunkSize());
      break;
    case RTMP_MSG_AUDIO:
      if (store) {
        if (!m_bAudioSeen) {
          store->SetHeaderData(stored, storedLen, true);
        } else {
          store->WriteRtmpPacket(kLivePacketAudio, stored, storedLen);
        }
      }
      m_bAudioSeen = true;
      MeasureBitrate(nLen);
      break;
    case RTMP_MSG_VIDEO:
      OnVideo(pkt, stored, storedLen);
      MeasureBitrate(nLen);
      break;
    case RTMP_MSG_AMF0_DATA: OnMetaDataMessage(pkt, stored, storedLen); break;
    case RTMP_MSG_AMF0_COMMAND: OnCommand(pkt); break;
    case RTMP_MSG_AGGREGATE:
      if (store) store->WriteRtmpPacket(kLivePacketAggregate, stored, storedLen);
      break;
    default: break;
  }
}

void CRtmpClient::OnVideo(const CRtmpPacket& pkt, const uint8_t* pData, uint32_t nLen) {
  ILiveSourceStore* store = m_pSession ? m_pSession->GetRtmpBuffers() : nullptr;
  ++m_nVideoCount;
  const uint8_t frameType = pkt.GetRawBufferU8(0) >> 4;
  if (!store) return;
  // The first message, and the second and third when they are key frames (or video
  // information frames), make the codec header; everything else is the stream.
  const bool header = m_nVideoCount == 1 || (m_nVideoCount <= 3 && (frameType == 1 || frameType == 5));
  if (header) {
    store->SetHeaderData(pData, nLen, true);
  } else {
    store->WriteRtmpPacket(frameType == 1 ? kLivePacketVideoKeyFrame : kLivePacketVideo, pData, nLen);
  }
}

void CRtmpClient::OnMetaDataMessage(const CRtmpPacket& pkt, const uint8_t* pData, uint32_t nLen) {
  const Variant name = pkt.GetVariantByIndex(0);
  if (name.GetType() != V_STRING || static_cast<std::string>(name) != "onMetaData") return;
  ILiveSourceStore* store = m_pSession ? m_pSession->GetRtmpBuffers() : nullptr;
  if (!store) return;
  store->SetMetaData(pData, nLen);
  const Variant md = pkt.GetVariantByIndex(1);
  if (md.GetType() != V_MAP) return;
  if (MetaNumber(md, "audiochannels") >= 4) return;
  _stMetaData rec;
  std::memset(&rec, 0, sizeof rec);
  // Each number is cut toward zero, then to its field's width.
  rec.audiochannels = static_cast<uint8_t>(MetaNumber(md, "audiochannels"));
  rec.audiocodecid = static_cast<uint8_t>(MetaNumber(md, "audiocodecid"));
  rec.audiodatarate = static_cast<uint32_t>(MetaNumber(md, "audiodatarate"));
  rec.audiosamplerate = static_cast<uint32_t>(MetaNumber(md, "audiosamplerate"));
  rec.avclevel = static_cast<uint8_t>(MetaNumber(md, "avclevel"));
  rec.avcprofile = static_cast<uint8_t>(MetaNumber(md, "avcprofile"));
  rec.framerate = static_cast<uint8_t>(MetaNumber(md, "framerate"));
  rec.videocodecid = static_cast<uint8_t>(MetaNumber(md, "videocodecid"));
  rec.height = static_cast<uint16_t>(MetaNumber(md, "height"));
  rec.width = static_cast<uint16_t>(MetaNumber(md, "width"));
  rec.videodatarate = static_cast<uint32_t>(MetaNumber(md, "videodatarate"));
  store->SetMetaData(rec);
}

void CRtmpClient::OnCommand(const CRtmpPacket& pkt) {
  const Variant nameValue = pkt.GetVariantByIndex(0);
  if (nameValue.GetType() != V_STRING) return;
  const std::string name = static_cast<std::string>(nameValue);
  if (name == "_result" || name == "_error") {
    if (m_nState == kConnectSent) {
      const Variant info = pkt.GetVariantByIndex(3);
      if (info.GetType() != V_MAP) {
        // An answer without an information object: a refusal still ends the attempt.
        if (name == "_error") Fail("connect refused");
        return;
      }
      const Variant* code = info.Find("code");
      if (!code || code->GetType() != V_STRING || static_cast<std::string>(*code) != "NetConnection.Connect.Success") {
        Fail("connect refused");
        return;
      }
      m_nState = kCreateStreamSent;
      std::unique_ptr<CRtmpPacket> pkts[2] = {
          CRtmpPacket::GenerateCreateStreamPacket(3, 2.0),
          CRtmpPacket::GeneratePingPacket(2, 0, RTMP_UC_SET_BUFFER_LENGTH, 0, kBufferLengthMs, 0xFFFFFFFF)};
      SendRtmpPackets(GetSendChunkSize(), 2, pkts);
    } else if (m_nState == kCreateStreamSent) {
      // The stream id of the answer is not read: play goes to message stream 1.
      m_nState = kPlaySent;
      std::unique_ptr<CRtmpPacket> pkts[2] = {
          CRtmpPacket::GeneratePlayPacket(8, 1, m_strStream),
          CRtmpPacket::GeneratePingPacket(2, 0, RTMP_UC_SET_BUFFER_LENGTH, 1, kBufferLengthMs, 0xFFFFFFFF)};
      m_nKeepAliveDeadline = GetTickCount() + kAckIntervalMs;
      SendRtmpPackets(GetSendChunkSize(), 2, pkts);
    }
    return;
  }
  if (name == "close") {
    Fail("closed by the server");
    return;
  }
  if (name == "onStatus") {
    const Variant info = pkt.GetVariantByIndex(3);
    const Variant* code = info.Find("code");
    if (code && code->GetType() == V_STRING) {
      const std::string c = static_cast<std::string>(*code);
      if (c == "NetStream.Play.UnpublishNotify" || c == "NetStream.Play.Reset") m_nKeepAliveBytes = 0;
    }
  }
}

void CRtmpClient::CheckKeepAliveSize(uint32_t n) {
  m_nKeepAliveBytes += n;  // wraps like the protocol's sequence number
  const uint32_t now = GetTickCount();
  // Compared as a signed difference, so the 49-day wrap of the tick does not stall it.
  if (static_cast<int32_t>(now - m_nKeepAliveDeadline) > 0) {
    m_nKeepAliveDeadline = now + kAckIntervalMs;
    SendRtmpPacket(CRtmpPacket::GenerateKeepAliveSizePacket(2, m_nKeepAliveBytes), GetSendChunkSize());
  }
}

void CRtmpClient::MeasureBitrate(uint32_t nLen) {
  if (!m_bMeasuring) return;
  const uint64_t now = GetTickCount64();
  if (!m_bMeasureStarted) {
    m_bMeasureStarted = true;
    m_u64MeasureStart = now;
  }
  m_u64MeasureBytes += nLen;
  if (now - m_u64MeasureStart < kBitrateWindowMs) return;
  m_bMeasuring = false;
  const uint64_t rate = m_u64MeasureBytes / 5 + 5120;
  m_nRealBitrate = rate > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
  ILiveSourceStore* store = m_pSession ? m_pSession->GetRtmpBuffers() : nullptr;
  if (store) store->SetRealBitrateFromSource(m_nRealBitrate);
}

void CRtmpClient::UpdateFlow() {
  m_nInBps = m_nSecondBytes;
  m_nSecondBytes = 0;
}
