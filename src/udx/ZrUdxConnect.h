// One stream connection: the application's handle on a stream of a link (IZrUdxConnect), its
// stream identifier and send window, and the callbacks the link forwards to the application.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "udx/IZrUdxConnect.h"
#include "udx/PortFlexLock.h"
#include "udx/Ref.h"

class CZrUdxLink;
class CZrUdxMgr;

// Threads: applications call the IZrUdxConnect operations from their own threads (SendBuff callers
// are serialised by m_lockSend); the link calls the On* forwarders on the transport's threads,
// without any transport lock held. The link pointer is guarded by m_lockLink and handed out with a
// reference, so a link that breaks while an application sends stays valid for that call.
class CZrUdxConnect : public IZrUdxConnect, public CRef {
 public:
  static constexpr int kDefaultSendWin = 8;

  CZrUdxConnect();
  ~CZrUdxConnect() override;

  // --- IZrUdxConnect
  void SetSink(IZrUdxConnectSink* sink) override;
  void SetSendWinSize(int packets) override;
  void UdxClose() override;
  void UdxDestroy() override;
  int UdxConnect(const char* host, short port, const char* data, int len) override;
  bool IsUdxConnected() override;
  bool IsFullSendBuf(int& queued) override;
  int GetLocalAddr(sockaddr& addr) override;
  int GetRemoteAddr(sockaddr& addr) override;
  int GetSendWinSize() override { return m_nSendWin.load(std::memory_order_relaxed); }
  int GetSendingBufferSize() override;
  int SendBuff(const char* data, int len) override;
  int SendMsg(const char* data, int len) override;
  void SetControlMethod(int method) override;
  int GetControlMethod() override { return m_nMethod.load(std::memory_order_relaxed); }
  int GetRTTValue(int& minRtt, int& rtt) override;

  // --- the transport's side
  void SetServer(CZrUdxMgr* mgr, bool encrypt);
  CZrUdxMgr* GetServer() const { return m_pServer.load(std::memory_order_acquire); }
  bool IsEncrypt() const { return m_bEncrypt.load(std::memory_order_relaxed); }
  // The link with a reference for the caller, or null.
  CZrUdxLink* GetLink();
  // Replaces the link (the connection keeps a reference on it); null clears it.
  void SetLink(CZrUdxLink* link);
  uint64_t GetKey();
  void SetKey(uint64_t key);
  int GetStreamId() const { return m_nStreamId.load(std::memory_order_relaxed); }
  void SetStreamId(int id) { m_nStreamId.store(id, std::memory_order_relaxed); }
  void SetConnected(bool on) { m_bConnected.store(on, std::memory_order_release); }
  bool GetConnected() const { return m_bConnected.load(std::memory_order_acquire); }
  // Bytes the manager sink left in the accept call: stored, never sent.
  void SetAcceptData(const char* data, int len);
  std::vector<uint8_t> GetAcceptData();
  // Writes the stream's own congestion method into its link (global control switched off).
  void RestoreControlMethod();
  // The manager is gone: the connection stops calling back and forgets its link and manager;
  // the application's later calls find it inert.
  void Orphan();
  // Whether data or a message arrived on the stream (or came with its opening).
  bool HasSpoken() const { return m_bSpoken.load(std::memory_order_relaxed); }
  void SetSpoken() { m_bSpoken.store(true, std::memory_order_relaxed); }
  // Whether the peer opened the stream (this side accepted it).
  bool IsAccepted() const { return m_bAccepted.load(std::memory_order_relaxed); }
  void SetAccepted() { m_bAccepted.store(true, std::memory_order_relaxed); }

  // --- callbacks forwarded from the link; each needs the sink set and enabled.
  int OnUdxConnect(int error, IUdxPacket* packet);
  int OnUdxReadEvent(IUdxPacket* packet);
  int OnUdxReadMsgEvent(IUdxPacket* packet);
  void OnUdxSend(int room);
  void OnUdxClose(int error);

  void Reset() override;

 private:
  // Queues one piece of at most 1266 bytes at the link; n or 0.
  int InternalSendBuff(CZrUdxLink* link, const char* data, int n);
  IZrUdxConnectSink* ActiveSink() const;

  std::atomic<bool> m_bEnabled{false};
  std::atomic<IZrUdxConnectSink*> m_pSink{nullptr};
  std::atomic<CZrUdxMgr*> m_pServer{nullptr};
  CPortFlexLock m_lockLink;  // guards m_pLink, m_u64Key, m_acceptData
  CZrUdxLink* m_pLink = nullptr;
  uint64_t m_u64Key = 0;  // the peer address key the stream is filed under
  std::vector<uint8_t> m_acceptData;
  std::atomic<int> m_nStreamId{-1};
  std::atomic<int> m_nMethod{-1};
  std::atomic<int> m_nSendWin{kDefaultSendWin};
  std::atomic<bool> m_bConnected{false};
  std::atomic<bool> m_bEncrypt{false};
  std::atomic<bool> m_bDestroyed{false};
  std::atomic<bool> m_bSpoken{false};
  std::atomic<bool> m_bAccepted{false};
  CPortFlexLock m_lockSend;  // serialises SendBuff callers
};
