// CRtmpClient: pulls a live channel from its RTMP source (plain handshake, connect,
// createStream, play) and feeds every media and metadata message into the channel's store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "live/rtmp/RtmpCommon.h"

class ILiveSourceChannel;

class CRtmpClient : public CRtmpCommon {
 public:
  enum State { kIdle = 0, kHandshakeSent = 1, kConnectSent = 2, kCreateStreamSent = 3, kPlaySent = 4 };
  static constexpr uint32_t kDefaultChunkSize = 128;
  static constexpr uint16_t kDefaultPort = 1935;
  static constexpr uint32_t kHandshakeReplyLen = 3073;  // S0, S1, S2
  static constexpr uint32_t kAckIntervalMs = 20000;
  static constexpr uint32_t kBitrateWindowMs = 5001;
  static constexpr uint32_t kBufferLengthMs = 2000;

  // The parts of a source URL; false when the URL is refused.
  struct SourceUrl {
    std::string host;
    uint16_t port = kDefaultPort;
    std::string app;
    std::string stream;
  };
  static bool ParseSourceUrl(const std::string& url, SourceUrl& out);

  explicit CRtmpClient(ILiveSourceChannel* pSession);

  // Parses the URL and starts the connect: 1, or 0 when the URL is refused.
  int Connect2RtmpServer(const char* lpszUrl);
  // Receives and runs the units, then asks for quick acknowledgements of the source's data.
  int OnReceive(int nErrorCode) override;
  // Resets, keeps the four values and starts a non-blocking connect on the calling
  // thread, which then serves the client. 1.
  int Connect2RtmpServer(const std::string& host, uint16_t port, const std::string& app, const std::string& stream);
  // Closes the socket and returns to state 0 with every counter cleared; the channel and
  // the source address stay.
  void Reset();

  int OnClose(int nErrorCode) override;
  int OnConnect(int nErrorCode) override;
  int64_t IsBufferReady(const uint8_t* pData, uint32_t nLen) override;
  int ProcessPacket(const uint8_t* pData, uint32_t nLen, bool& bStop) override;

  // Acknowledgement bookkeeping for n received message bytes.
  void CheckKeepAliveSize(uint32_t n);
  // Once a second: the input rate becomes the bytes received since the last call.
  void UpdateFlow();
  uint32_t GetInBps() const { return m_nInBps; }

  int GetState() const { return m_nState; }
  // The source's chunk size now, and the first one it announced (0 before any).
  uint32_t GetChunkSize() const { return m_nRecvChunkSize; }
  uint32_t GetFirstChunkSize() const { return m_nFirstChunkSize; }
  uint32_t GetChunkSizeCount() const { return m_nChunkSizeCount; }
  // The chunk size of what this client sends: it announces none, so the protocol's 128.
  uint32_t GetSendChunkSize() const { return kDefaultChunkSize; }
  uint32_t GetKeepAliveBytes() const { return m_nKeepAliveBytes; }
  uint32_t GetRealBitrate() const { return m_nRealBitrate; }
  const std::string& GetHost() const { return m_strHost; }
  uint16_t GetPort() const { return m_nPort; }
  const std::string& GetApp() const { return m_strApp; }
  const std::string& GetStreamName() const { return m_strStream; }
  std::string GetTcUrl() const;

 protected:
  ~CRtmpClient() override;

 private:
  void SendHandshake();
  void OnHandshakeReply(const uint8_t* pData);
  void OnMessage(const CRtmpPacket& pkt, const uint8_t* pData, uint32_t nLen);
  void OnCommand(const CRtmpPacket& pkt);
  void OnMetaDataMessage(const CRtmpPacket& pkt, const uint8_t* pData, uint32_t nLen);
  void OnVideo(const CRtmpPacket& pkt, const uint8_t* pData, uint32_t nLen);
  void MeasureBitrate(uint32_t nLen);
  // The message as the store keeps it: self-contained (a full first header with the
  // absolute timestamp), cut with the current chunk size, so a player that starts at any
  // stored message reads it right whatever came before on its chunk stream.
  void MakeStoredForm(const CRtmpPacket& pkt, const uint8_t*& pData, uint32_t& nLen);
  // Ends the connection as a failure the channel reconnects from.
  void Fail(const char* why);

  ILiveSourceChannel* m_pSession;
  std::string m_strHost;
  uint16_t m_nPort;
  std::string m_strApp;
  std::string m_strStream;
  int m_nState;
  uint32_t m_nRecvChunkSize;
  uint32_t m_nFirstChunkSize;
  uint32_t m_nChunkSizeCount;
  RtmpHeaderMap m_mapHeaders;
  uint32_t m_nKeepAliveBytes;
  uint32_t m_nKeepAliveDeadline;
  uint32_t m_nVideoCount;
  bool m_bAudioSeen;
  bool m_bMeasuring;
  bool m_bMeasureStarted;
  uint64_t m_u64MeasureStart;
  uint64_t m_u64MeasureBytes;
  uint32_t m_nRealBitrate;
  uint32_t m_nSecondBytes;
  uint32_t m_nInBps;
  std::vector<uint8_t> m_vecStored;
};
