// CRtmpSerClient: one player connection of the built-in RTMP server: the digest handshake,
// connect, createStream and play, the move to the channel's live thread, and the stream feed.
#pragma once

#include <cstdint>
#include <string>

#include "live/rtmp/RtmpCommon.h"

class CRtmpServer;
class ILivePlayerChannel;

// Made on the engine's work thread by CRtmpServer::OnAccept and served there until "play"
// names a channel; then it moves to the channel's live thread (message 2425), where the
// channel keeps it and calls OnSend when the store has something new; a full socket calls it
// when it has room again. One thread at a time touches it.
//
// Per connection, memory stays bounded: the receive buffer holds at most kMaxRecvCapacity
// bytes (a player message that does not fit closes the connection), and the stream is
// pulled from the store one block at a time (of a source channel's block being filled, the
// messages that arrived so far), only when everything queued before has gone to the socket,
// so a slow player holds at most one block (with the metadata and codec header at its start)
// here; command answers stop at kMaxCommandBacklog. A player that falls
// behind the store's window is moved forward by the store's read.
class CRtmpSerClient : public CRtmpCommon {
 public:
  enum State {
    kWaitC0C1 = 0,  // waiting for C0 and C1
    kWaitC2 = 1,    // S0, S1, S2 sent; waiting for C2
    kHandshakeDone = 2,
    kStreamCreated = 3,
    kPlayAnswered = 4,  // status messages sent; metadata and header go before the next block
    kStreaming = 5,
    kPlayPending = 8,  // play accepted; answered once the channel's header is ready
  };
  static constexpr uint32_t kDefaultChunkSize = 128;
  static constexpr uint32_t kServerChunkSize = 4096;
  static constexpr uint32_t kFirstRecvCapacity = 4096;
  static constexpr uint32_t kMaxRecvCapacity = 65536;
  // Answers to a player's commands are not queued past this much beside the stream's last
  // block: a player that sends commands and never reads is closed instead.
  static constexpr uint32_t kMaxCommandBacklog = 1u << 20;
  // Message stream the player plays on (the createStream answer) and chunk streams used.
  static constexpr uint32_t kPlayStreamId = 1;
  static constexpr uint32_t kControlChunkStream = 2;
  static constexpr uint32_t kCommandChunkStream = 3;
  static constexpr uint32_t kMetaDataChunkStream = 4;
  static constexpr uint32_t kStatusChunkStream = 5;

  explicit CRtmpSerClient(CRtmpServer* pServer);

  int64_t IsBufferReady(const uint8_t* pData, uint32_t nLen) override;
  int ProcessPacket(const uint8_t* pData, uint32_t nLen, bool& bStop) override;
  // Receives and runs the units; a "play" that moves the connection to its channel's
  // thread takes effect once the pass over the buffer is over.
  int OnReceive(int nErrorCode) override;
  // Flushes what is queued; once play is answered (or at the first call after the
  // channel's header is ready) sends the stream, block by block, while the socket takes it.
  int OnSend(int nErrorCode) override;
  // Closes the socket and resets; a connection on its channel's thread posts 2426 there,
  // one still on the server's thread is queued for deletion by the server.
  int OnClose(int nErrorCode) override;

  // S0, S1 and S2 for C0 and C1 (1537 bytes); 1 when sent, 0 when no key pair could be made.
  int PerformHandshake(const uint8_t* pC0C1);
  // The answer to "play" (chunk sizes, Stream Begin, the two status messages, sample access).
  int SendRtmpPlayRsp();
  // At most one block, or what arrived of the block being filled since the last call
  // (preceded the first time by metadata and header): the stream bytes sent, or 0.
  int SendMediaData();
  // The channel's codec header data as stored: 1, or 0 without a channel.
  int SendInitCodec();

  // On the channel's live thread, for message 2425: attaches the descriptor (a connection
  // made there for a bare descriptor takes the channel too). 0, or -1 when the connection
  // belongs to another channel or the caller is not on its channel's thread.
  int AttachOnChannelThread(int fd, ILivePlayerChannel* pChannel);

  void SetDataID(uint64_t id) { m_llDataID = id; }
  uint64_t GetDataID() const { return m_llDataID; }
  int GetState() const { return m_nState; }
  const std::string& GetStreamName() const { return m_strStreamName; }
  ILivePlayerChannel* GetChannel() const { return m_pChannel; }
  uint64_t GetCursor() const { return m_llCursor; }
  uint32_t GetChunkSize() const { return m_nChunkSize; }
  uint32_t GetRecvChunkSize() const { return m_nRecvChunkSize; }
  // A write-readiness callback will come (bytes wait for the socket): the owner need not pump
  // OnSend; the callback sends them and whatever the store has ready behind them.
  bool IsWaitingForSend() const { return HasWriteWakeups() && GetSendDataLen() > 0; }

 protected:
  ~CRtmpSerClient() override;

 private:
  void Reset();
  void OnCommand(const CRtmpPacket& pkt, bool& bStop);
  void OnConnectCommand(const CRtmpPacket& pkt);
  void OnPlayCommand(const std::string& name, bool& bStop);
  // Answers play at once (header ready) or leaves it pending.
  void AnswerPlay();
  // Leaves the work thread for the channel's (after the receive pass).
  void HandOver();
  int SendChunkSize(uint32_t chunkSize);
  // Sends the rest of the block at the cursor (complete, or as far as it is filled); false
  // when nothing new was ready. bMore is set when a complete block went out (the next one may
  // be ready as well) and cleared when the block being filled did: nothing newer exists until
  // the store takes another message.
  bool SendNextBlock(uint32_t& nLen, bool& bMore);

  CRtmpServer* m_pServer;
  ILivePlayerChannel* m_pChannel;  // holds a reference
  int m_nState;
  std::string m_strStreamName;
  uint32_t m_nChunkSize;      // what the server sends is cut with it
  uint32_t m_nRecvChunkSize;  // the player's messages are read with it (its Set Chunk Size)
  RtmpHeaderMap m_mapHeaders;
  uint64_t m_llCursor;
  // Bytes of the block at the cursor already sent (it was read while being filled).
  uint32_t m_nCursorSent;
  uint64_t m_llDataID;
  bool m_bHandOverPending;
  bool m_bClosePosted;
  // What was still queued after the last block went out (the stream's share of the queue).
  uint32_t m_nStreamQueued;
};
