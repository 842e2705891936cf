// The transport manager: streams over links (the stream table, the pool of stream connections,
// stream identifiers), the manager sink offered accepted streams, and the IZrUdxMgr entry points.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <unordered_set>
#include <vector>

#include "udx/IZrUdxMgr.h"
#include "udx/MultSocketServer.h"
#include "udx/Ref.h"
#include "udx/ZrUdxConnect.h"

class CZrUdxLink;

// A stream's place in the table: the link's address key, then the stream identifier.
struct StreamKey {
  uint64_t key;
  int id;
  bool operator<(const StreamKey& o) const { return key != o.key ? key < o.key : id < o.id; }
};

class CZrUdxMgr : public IZrUdxMgr, public CMultSocketServer {
 public:
  static constexpr int kStreamIds = 4095;             // identifiers 0 .. 4094
  static constexpr uint32_t kSilentStreamMs = 20000;  // an accepted stream must speak by then
  // Streams the peer may have open on one link at once; a further opening is refused. Each
  // accepted stream holds a receive buffer, so a peer cannot make the manager keep thousands.
  static constexpr int kMaxAcceptedStreams = 64;

  CZrUdxMgr();
  ~CZrUdxMgr() override;

  // --- IZrUdxMgr
  bool Create(short port) override { return CMultSocketServer::Create(port); }
  bool Attach(int fd, bool bRead) override { return CMultSocketServer::Attach(fd, bRead); }
  bool AttachSender(IRowUdp* out, const sockaddr_in& local) override {
    return CMultSocketServer::AttachSender(out, local);
  }
  int GetLocalAddr(sockaddr& addr) override { return CMultSocketServer::GetLocalAddr(addr); }
  void SetSink(IZrUdxMgrSink* sink) override { m_pSink.store(sink, std::memory_order_release); }
  void Destroy(bool bCloseSocket) override;
  void OnUdpReceive(const char* data, int len, bool, unsigned long long, const sockaddr* from) override;
  void OnUdpReceive(const UdxRecvDatagram* datagrams, int count) override;
  void SetUploadSpeed(int kilobytesPerSecond) override;
  void SetDownloadSpeed(int kilobytesPerSecond) override;
  IZrUdxConnect* CreateConnect(IZrUdxConnectSink* sink, bool encrypt) override;
  void SetTimerTimeout(int connectSeconds, int idleSeconds) override {
    CMultSocketServer::SetTimerTimeout(connectSeconds, idleSeconds);
  }
  void SetGlobalControlMethod(int method) override;
  int GetGlobalControlMethod() override { return m_nGlobalMethod.load(std::memory_order_relaxed); }
  void AddUdxPacketPool(std::vector<IUdxPacket*>& packets) override;

  // --- ICreator: every link of this manager multiplexes streams.
  IRef* CreateInstance() override;

  // --- the stream table (any thread)
  IZrUdxMgrSink* GetSink() const { return m_pSink.load(std::memory_order_acquire); }
  // A fresh connection (no sink yet), counted as the application's until it calls UdxDestroy.
  CZrUdxConnect* NewConnect(IZrUdxConnectSink* sink = nullptr, bool encrypt = false);
  // An unused identifier for a link to key, drawn at random; -1 when all 4095 are in use.
  int GetNewStreamID(uint64_t key);
  void AddVirtualConnect(uint64_t key, int id, CZrUdxConnect* connect);
  // The connection under (key, id) with a reference for the caller, or null.
  CZrUdxConnect* GetVirtualConnect(uint64_t key, int id);
  bool RemoveVirtualConnect(uint64_t key, int id);
  // Every stream of a link ends: unfiled, its link forgotten, OnUdxClose(error).
  void CloseAllSessionOfLinks(uint64_t key, int error);
  // The peer opens a stream under id: a stream of ours filed there ends without telling the
  // peer (the identifier is the peer's new stream now); its application hears OnUdxClose(0).
  void ReplaceStream(CZrUdxLink* link, uint64_t key, int id);
  // An accepted stream that has not spoken yet is closed (error 3) if it stays silent too long.
  void WatchSilentStream(CZrUdxConnect* connect);
  // A link came up: waiting streams open without waiting for the next connect round.
  void OnLinkConnected() { GetConnectMgr()->Wake(); }
  // UdxConnect's work after the address checks: files the stream and opens it (command 3 on a
  // link that is up or about to be, else a new link carrying it in the handshake).
  int OpenStream(CZrUdxConnect* connect, const sockaddr_in& to, const uint8_t* data, int len);
  // UdxDestroy: unfiles the connection (when it is still the one filed) and forgets it.
  void ForgetConnect(CZrUdxConnect* connect);
  int GetStreamCount();
  // Streams of the link to key that the peer opened and that are still filed.
  int GetAcceptedStreamCount(uint64_t key);

 protected:
  void OnServerTimer(uint32_t calls) override;
  bool HasServerTimerWork() override;

 private:
  void CheckSilentStreams();
  // Every filed stream with a reference for the caller.
  void FiledStreams(std::vector<CZrUdxConnect*>& out);

  std::atomic<IZrUdxMgrSink*> m_pSink{nullptr};
  std::atomic<int> m_nGlobalMethod{-1};
  CPortFlexLock m_lockTable;  // the table, the generator and the live set
  std::map<StreamKey, CZrUdxConnect*> m_table;
  std::mt19937 m_rng;
  std::unordered_set<CZrUdxConnect*> m_live;  // handed to the application, not yet destroyed
  CTemplRefPool<CZrUdxConnect> m_connectPool;

  struct Silent {
    CZrUdxConnect* connect;  // holds a reference
    uint32_t since;
  };
  CPortFlexLock m_lockSilent;
  std::vector<Silent> m_silent;
};
