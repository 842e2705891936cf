// ILiveStoreOwner: what a live stream store tells the channel that owns it (a block cut or
// filed, a new bitrate, changed codec header data) and the channel clock it reads.
#pragma once

#include <cstdint>

class ILiveStoreOwner {
 public:
  // A block was cut (source store) or filed (relay store): every peer hears of it.
  virtual void BroadcastHave(uint64_t id, uint32_t nLen, bool bKeyFrame) = 0;
  // The bitrate was measured: every peer gets the new availability list.
  virtual void BroadcastBitField() = 0;
  // The codec header data changed: the player connection is checked against the stream
  // generation.
  virtual void CheckRtmpSerClient() = 0;
  // The channel's current time in seconds (copied once per live-thread turn).
  virtual uint32_t GetLiveTime() const = 0;
  // The store has something new for players (a message appended, a block filed, metadata or
  // codec header data set): the player connections are to be served at the thread's next turn.
  virtual void OnStoreDataReady() {}

 protected:
  ~ILiveStoreOwner() = default;
};
