// A link that multiplexes streams: per-stream send queues with their round robin, the queue of
// stream commands (open, opened, closed), the streams waiting for the link to come up, and the
// protocol engine's callbacks turned into stream events.
#pragma once

#include <vector>

#include "udx/FifoArray.h"
#include "udx/MultSocket.h"
#include "udx/StreamBuffMgr.h"

class CZrUdxMgr;
class CZrUdxConnect;

// Threads: the handshake callbacks (TryAcceptConnect, OnConnected, OnRemoteEnject, OnRemoteBroken)
// come on the socket thread, a connect time-out on the connect thread, stream packets and
// acknowledgements on the data thread; applications queue stream data and commands from their
// own threads. None of these runs with a transport lock held, so each may call the stream sinks.
class CZrUdxLink : public CMultSocket {
 public:
  explicit CZrUdxLink(CZrUdxMgr* mgr);
  ~CZrUdxLink() override;

  // A stream command (3 open, 4 opened, 5 closed) for stream id; only while connected.
  void SendConnectStreamMsg(int id, int command);
  void AddStreamData(int id, CUdxBuff* packet);
  void ClearUnCheckBuffs(int id);
  int GetStreamBuffSize(int id);
  // A stream to open (command 3) once this pending link is up; takes a reference.
  void AddNewConnectInfo(CZrUdxConnect* connect, int id);
  void SetVer(int v);

  // --- CNewConnect
  void MoreConnect() override;
  void ConnectCanceled() override;

  // --- socket thread: stream packets and commands onto the link, then its sending pass.
  int SendBuffs() override;
  void Reset() override;

  // --- IUdxSink
  bool TryAcceptConnect(sockaddr* from, uint8_t* data, int len) override;
  void TryAcceptEnd(sockaddr* from, uint8_t* data, int len) override;
  void OnRemoteEnject(sockaddr* from, uint8_t* data, int len) override;
  void OnConnected(sockaddr* peer, int error, uint8_t* data, int len) override;
  int OnUdxReadEvent(CUdxBuff* buff) override;
  void OnUdxWriteEvent(uint8_t* data, int len) override;
  int OnUdxReadMsgEvent(CUdxBuff* buff) override;
  void OnUdxWriteMsgEvent(uint8_t* data, int len) override;
  void OnRemoteBroken(int error) override;
  void OnSendDataEmpty() override {}

  CStreamBuffMgr& GetStreamBuffs() { return m_streamBuffs; }

 private:
  // A packet whose IUdxPacket payload is len bytes of data (offset: bytes of data kept before
  // the payload, i.e. the sub-header when it is skipped).
  static CUdxBuff* MakePacket(const uint8_t* data, int len, bool skipSubHeader);
  void TakeNewConnectInfo(std::vector<NewConnectInfo>& out);
  void OnStreamOpenCommand(CUdxBuff* buff, int id, int& keep);

  CZrUdxMgr* m_pMgr;
  CStreamBuffMgr m_streamBuffs;
  CFifoArray m_controlQueue{true};
  CPortFlexLock m_lockNewConnect;  // guards m_lstNewConnect
  std::vector<NewConnectInfo> m_lstNewConnect;
  std::vector<CUdxBuff*> m_moving;  // SendBuffs' scratch (socket thread)
};
