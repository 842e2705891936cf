// ILiveSourceChannel: the channel side an RTMP source client talks to: the stream store it
// feeds and the channel's live thread, to which it posts its end.
#pragma once

#include <cstdint>

class ILiveSourceStore;

class ILiveSourceChannel {
 public:
  // The channel's stream store.
  virtual ILiveSourceStore* GetRtmpBuffers() = 0;
  // Posts (id, wParam, lParam, the channel as target) to the channel's live thread;
  // false when the channel has no thread (the caller then drops what the post carried).
  virtual bool PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam) = 0;

 protected:
  ~ILiveSourceChannel() = default;
};
