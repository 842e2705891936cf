// Doubles of the live channel, its live thread, the work thread and the channel registry,
// for the store and the built-in RTMP server: a source channel that pulls by RTMP into a
// CRtmpBuffers and feeds any number of player connections handed over by message 2425. Like the
// live threads, the threads wait between turns until a timer is due or a socket or message
// wakes them, and the players are served when the store has something new.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live/ILiveChannelRegistry.h"
#include "live/ILivePlayerChannel.h"
#include "live/ILiveSourceChannel.h"
#include "live/ILiveStoreOwner.h"
#include "live/LiveThreadMsg.h"
#include "live/RtmpBuffers.h"
#include "live/rtmp/RtmpClient.h"
#include "live/rtmp/RtmpSerClient.h"
#include "live/rtmp/RtmpServer.h"
#include "port/PortThread.h"
#include "port/PortTick.h"
#include "port/RefBase.h"

namespace livetest {

// Test message: wParam a std::function<void()>* run on the thread.
constexpr int32_t kMsgRunClosure = 9001;

// Runs f on a CPortThread (through kMsgRunClosure) and waits for its result; a default
// value when the thread does not run it within timeoutMs.
template <typename F>
auto RunOn(CPortThread* t, F f, int timeoutMs = 10000) -> decltype(f()) {
  using R = decltype(f());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  std::future<R> fut = task->get_future();
  auto* fn = new std::function<void()>([task] { (*task)(); });
  t->PostThreadMsg(kMsgRunClosure, reinterpret_cast<intptr_t>(fn), 0, 0);
  if (fut.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return R{};
    }
  }
  return fut.get();
}

class LiveThreadDouble;

// One channel: the store as a source store, an optional RTMP source client, the players.
class LiveChannelDouble : public CRefBase,
                          public ILiveSourceChannel,
                          public ILiveStoreOwner,
                          public ILivePlayerChannel {
 public:
  LiveChannelDouble(std::string name, LiveThreadDouble* thread)
      : store(this, CRtmpBuffers::kChannelStartId), m_name(std::move(name)), m_thread(thread) {
    store.SetSource(true);
  }

  const std::string& name() const { return m_name; }

  // CRefBase and ILivePlayerChannel.
  int AddRef() override { return CRefBase::AddRef(); }
  int Release() override { return CRefBase::Release(); }
  inline int IsSelfThread() const override;
  inline bool PostLiveSessionThreadMessage(uint32_t id, intptr_t w, intptr_t l) override;
  bool IsHeaderReady() const override { return store.IsHeaderReady(); }
  uint32_t GetFirstChunkSize() const override {
    if (firstChunkSize) return firstChunkSize;
    return m_source ? m_source->GetFirstChunkSize() : store.GetRecvFirstChunkSize();
  }
  uint32_t GetChunkSize() const override {
    if (chunkSize) return chunkSize;
    return m_source ? m_source->GetChunkSize() : store.GetRecvChunkSize();
  }
  int ReadMetaData(const uint8_t*& p, uint32_t& n) override { return store.ReadMetaData(p, n); }
  int ReadMetaData(_stMetaData* md) override { return store.ReadMetaData(md); }
  int ReadHeaderData(const uint8_t*& p, uint32_t& n) override { return store.ReadHeaderData(p, n); }
  int ReadBlockData(uint64_t& id, const uint8_t*& p, uint32_t& n) override { return store.ReadBlockData(id, p, n); }
  int ReadFillingBlock(uint64_t id, const uint8_t*& p, uint32_t& n) override {
    return store.ReadFillingBlock(id, p, n);
  }

  // ILiveSourceChannel.
  ILiveSourceStore* GetRtmpBuffers() override { return &store; }

  // ILiveStoreOwner.
  void BroadcastHave(uint64_t, uint32_t, bool) override { ++haves; }
  void BroadcastBitField() override { ++bitFields; }
  void CheckRtmpSerClient() override { ++headerChecks; }
  uint32_t GetLiveTime() const override { return static_cast<uint32_t>(std::time(nullptr)); }
  void OnStoreDataReady() override { m_pumpDue = true; }

  // Live thread side.
  void StartSource(const std::string& url) {
    m_url = url;
    m_reconnectAt = GetTickCount64();
  }
  void RunCallBack() {
    if (!m_url.empty() && !m_source && GetTickCount64() >= m_reconnectAt) {
      m_source = new CRtmpClient(this);
      m_source->Connect2RtmpServer(m_url.c_str());
    }
    // Players are served when the store has something new, unless they wait for the socket
    // (its write readiness serves them).
    if (!m_pumpDue) {
      Mirror();
      return;
    }
    m_pumpDue = false;
    std::vector<CRtmpSerClient*> pass = players;
    for (CRtmpSerClient* c : pass) c->AddRef();
    for (CRtmpSerClient* c : pass) {
      if (!c->IsWaitingForSend()) c->OnSend(0);
    }
    for (CRtmpSerClient* c : pass) c->Release();
    Mirror();
  }
  // The tick of the channel's next own work (0: at once; UINT64_MAX: none).
  uint64_t NextDueTick() const {
    if (m_pumpDue && !players.empty()) return 0;
    if (!m_url.empty() && !m_source) return m_reconnectAt;
    return UINT64_MAX;
  }
  // Message 2425: takes the connection (and the reference it carries).
  void AcceptRtmpSerClient(CRtmpSerClient* c) {
    m_pumpDue = true;
    players.push_back(c);
    ++accepted;
    c->SetDataID(1);
    c->OnReceive(CRtmpCommon::kProcessBuffered);
  }
  // Message 2426.
  void DestroyRtmpSerClient(CRtmpSerClient* c) {
    for (auto it = players.begin(); it != players.end(); ++it) {
      if (*it == c) {
        players.erase(it);
        c->Close();
        c->Release();
        ++closedPlayers;
        break;
      }
    }
  }
  // Message 2427.
  void DestroyRtmpClient(CRtmpClient* c) {
    if (c == m_source) {
      m_source->Release();
      m_source = nullptr;
      m_reconnectAt = GetTickCount64() + 300;
      ++sourceCloses;
    }
  }
  void Deinit() {
    m_url.clear();
    if (m_source) {
      m_source->Reset();
      m_source->Release();
      m_source = nullptr;
    }
    for (CRtmpSerClient* c : players) {
      c->Close();
      c->Release();
    }
    players.clear();
    Mirror();
  }
  // Figures the test thread reads without a closure; waiters are woken each turn.
  void Mirror() {
    {
      std::lock_guard<std::mutex> g(m_mirrorLock);
      playerCount = static_cast<int>(players.size());
      completeBlocks = store.GetCompleteCount();
      baseId = store.GetBaseId();
      headerReady = store.IsHeaderReady();
    }
    m_mirrorCv.notify_all();
  }
  // Waits until pred() holds over the mirrored figures, or timeoutMs passes.
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    std::unique_lock<std::mutex> g(m_mirrorLock);
    return m_mirrorCv.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
  }

  CRtmpBuffers store;
  std::vector<CRtmpSerClient*> players;
  // Chunk sizes told to players when set (else the source's or the store's).
  std::atomic<uint32_t> firstChunkSize{0}, chunkSize{0};
  std::atomic<int> haves{0}, bitFields{0}, headerChecks{0}, accepted{0}, closedPlayers{0}, sourceCloses{0};
  std::atomic<int> playerCount{0};
  std::atomic<size_t> completeBlocks{0};
  std::atomic<uint64_t> baseId{0};
  std::atomic<bool> headerReady{false};

 protected:
  ~LiveChannelDouble() override = default;

 private:
  std::string m_name;
  LiveThreadDouble* m_thread;
  std::string m_url;
  uint64_t m_reconnectAt = 0;
  bool m_pumpDue = false;
  CRtmpClient* m_source = nullptr;
  std::mutex m_mirrorLock;
  std::condition_variable m_mirrorCv;
};

// The live thread: runs its channels, hands players over (2425, 2426) and the source's end (2427).
class LiveThreadDouble : public CPortThread {
 public:
  LiveThreadDouble() { CreateThread(); }
  ~LiveThreadDouble() override {
    quitnotify(true);
    for (LiveChannelDouble* ch : m_channels) ch->Release();
  }
  // Adds a channel (the thread takes a reference) on the thread.
  void AddChannel(LiveChannelDouble* ch) {
    ch->AddRef();
    RunOn(this, [this, ch] { m_channels.push_back(ch); });
  }
  std::atomic<int> handOvers{0};

 protected:
  int run() override {
    while (!IsQuitting()) {
      for (LiveChannelDouble* ch : m_channels) ch->RunCallBack();
      ProcessThreadMsg(kAllMessages);
      ProcessSocketEventCallBack(NextWaitMs());
    }
    // Messages queued behind the quit (a hand-over, a closed player) carry references:
    // they are handled before the channels let go, and again for what letting go posts.
    ProcessThreadMsg(kAllMessages);
    for (LiveChannelDouble* ch : m_channels) ch->Deinit();
    ProcessThreadMsg(kAllMessages);
    return 0;
  }
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    auto* ch = reinterpret_cast<LiveChannelDouble*>(msg.pTarget);
    switch (msg.nMsgID) {
      case kMsgRunClosure: {
        auto* fn = reinterpret_cast<std::function<void()>*>(msg.wParam);
        (*fn)();
        delete fn;
        break;
      }
      case kLiveMsgRtmpSerClientAccept: {
        auto* c = reinterpret_cast<CRtmpSerClient*>(msg.wParam);
        const int fd = static_cast<int>(msg.lParam);
        ++handOvers;
        if (!ch || c->AttachOnChannelThread(fd, ch) != 0) {
          close(fd);
          c->Release();
        } else {
          ch->AcceptRtmpSerClient(c);
        }
        break;
      }
      case kLiveMsgRtmpSerClientClosed: {
        auto* c = reinterpret_cast<CRtmpSerClient*>(msg.wParam);
        if (ch) ch->DestroyRtmpSerClient(c);
        c->Release();
        break;
      }
      case kLiveMsgRtmpClientClosed: {
        auto* c = reinterpret_cast<CRtmpClient*>(msg.wParam);
        if (ch) ch->DestroyRtmpClient(c);
        c->Release();
        break;
      }
      default: break;
    }
    return 0;
  }

 private:
  unsigned NextWaitMs() const {
    if (m_mapSocket.size() > static_cast<size_t>(kBatchSize)) return 10;
    uint64_t due = UINT64_MAX;
    for (const LiveChannelDouble* ch : m_channels) due = std::min(due, ch->NextDueTick());
    const uint64_t now = GetTickCount64();
    if (due <= now) return 0;
    return static_cast<unsigned>(std::min<uint64_t>(due - now, kMaxWaitMs));
  }
  static constexpr uint64_t kMaxWaitMs = 1000;
  std::vector<LiveChannelDouble*> m_channels;
};

int LiveChannelDouble::IsSelfThread() const { return m_thread && m_thread->IsSelfThread(); }

bool LiveChannelDouble::PostLiveSessionThreadMessage(uint32_t id, intptr_t w, intptr_t l) {
  if (!m_thread) return false;
  return m_thread->PostThreadMsg(static_cast<int32_t>(id), w, l, reinterpret_cast<intptr_t>(this)) == 1;
}

// The live manager's registry: channels by name, each lookup with a reference; Create
// runs a factory (none: no channel can be made).
class RegistryDouble : public ILiveChannelRegistry {
 public:
  ~RegistryDouble() {
    for (auto& [name, ch] : m_channels) ch->Release();
  }
  void Add(LiveChannelDouble* ch) {
    std::lock_guard<std::mutex> g(m_lock);
    ch->AddRef();
    m_channels[ch->name()] = ch;
  }
  ILivePlayerChannel* FindLiveSession(const std::string& name) override {
    std::lock_guard<std::mutex> g(m_lock);
    ++finds;
    auto it = m_channels.find(name);
    if (it == m_channels.end()) return nullptr;
    it->second->AddRef();
    return it->second;
  }
  ILivePlayerChannel* CreateLiveSession(const std::string& name) override {
    ++creates;
    LiveChannelDouble* ch = factory ? factory(name) : nullptr;
    if (!ch) return nullptr;
    Add(ch);
    return ch;  // the factory's reference goes to the caller
  }
  std::function<LiveChannelDouble*(const std::string&)> factory;
  std::atomic<int> finds{0}, creates{0};

 private:
  std::mutex m_lock;
  std::map<std::string, LiveChannelDouble*> m_channels;
};

// The engine's work thread with the built-in RTMP server listening on 127.0.0.1.
class ServerThreadDouble : public CPortThread {
 public:
  explicit ServerThreadDouble(ILiveChannelRegistry* registry, uint16_t port = 0) : m_server(registry), m_want(port) {
    CreateThread();
    std::unique_lock<std::mutex> g(m_lock);
    m_cv.wait_for(g, std::chrono::seconds(10), [this] { return m_started; });
  }
  ~ServerThreadDouble() override { quitnotify(true); }
  uint16_t port() const { return m_port; }
  CRtmpServer& server() { return m_server; }
  std::atomic<size_t> served{0};

 protected:
  int init() override {
    if (CPortThread::init()) return -1;
    if (m_server.StartListen(m_want)) m_port = m_server.GetListenPort();
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_started = true;
    }
    m_cv.notify_all();
    return 0;
  }
  int run() override {
    while (!IsQuitting()) {
      m_server.RunCallBack(static_cast<uint32_t>(std::time(nullptr)), GetTickCount());
      served = m_server.GetServedCount();
      ProcessThreadMsg(kAllMessages);
      // Connections queued for deletion by a callback are deleted at the turn that follows it.
      ProcessSocketEventCallBack(1000);
    }
    return 0;
  }
  int deinit() override {
    m_server.StopListen();
    return CPortThread::deinit();
  }
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    if (msg.nMsgID == kMsgRunClosure) {
      auto* fn = reinterpret_cast<std::function<void()>*>(msg.wParam);
      (*fn)();
      delete fn;
    }
    return 0;
  }

 private:
  CRtmpServer m_server;
  uint16_t m_want;
  std::atomic<uint16_t> m_port{0};
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_started = false;
};

}  // namespace livetest
