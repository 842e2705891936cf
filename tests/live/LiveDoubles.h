// Doubles of the channel and stream store an RTMP source client feeds: the store records
// every call (the raw bytes included); the channel posts to a CPortThread or records posts.
#pragma once

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "live/ILiveSourceChannel.h"
#include "live/ILiveSourceStore.h"
#include "port/PortThread.h"

namespace livetest {

class StoreDouble : public ILiveSourceStore {
 public:
  enum Kind { kRawMeta, kMetaRecord, kHeader, kPacket, kBitrate };
  struct Call {
    Kind kind;
    uint32_t flags;  // WriteRtmpPacket flags; SetHeaderData: 1 when appending
    std::vector<uint8_t> bytes;
    _stMetaData record;
    uint32_t bitrate;
  };

  void SetMetaData(const uint8_t* p, uint32_t n) override { Add({kRawMeta, 0, {p, p + n}, {}, 0}); }
  void SetMetaData(const _stMetaData& md) override { Add({kMetaRecord, 0, {}, md, 0}); }
  void SetHeaderData(const uint8_t* p, uint32_t n, bool append) override {
    Add({kHeader, append ? 1u : 0u, {p, p + n}, {}, 0});
  }
  void WriteRtmpPacket(uint32_t flags, const uint8_t* p, uint32_t n) override {
    Add({kPacket, flags, {p, p + n}, {}, 0});
  }
  void SetRealBitrateFromSource(uint32_t bps) override { Add({kBitrate, 0, {}, {}, bps}); }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_calls;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_calls.clear();
  }
  // Waits until pred(calls) holds or timeoutMs passes; woken by every new call.
  template <typename Pred>
  bool WaitFor(Pred pred, int timeoutMs) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return pred(m_calls); });
  }

 private:
  void Add(Call c) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_calls.push_back(std::move(c));
    }
    m_cv.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<Call> m_calls;
};

class ChannelDouble : public ILiveSourceChannel {
 public:
  ILiveSourceStore* GetRtmpBuffers() override { return &store; }
  bool PostLiveSessionThreadMessage(uint32_t id, intptr_t w, intptr_t l) override {
    if (thread) return thread->PostThreadMsg(static_cast<int32_t>(id), w, l, reinterpret_cast<intptr_t>(this)) == 1;
    if (refusePosts) return false;
    posts.push_back({id, w, l});
    return true;
  }

  struct Post {
    uint32_t id;
    intptr_t wParam, lParam;
  };
  StoreDouble store;
  CPortThread* thread = nullptr;
  bool refusePosts = false;
  std::vector<Post> posts;  // when there is no thread
};

}  // namespace livetest
