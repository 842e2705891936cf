// ILivePeerChannel: what a live peer asks of the channel it belongs to: the channel's identity,
// role and stream generation, its store and fetch tasks, its clock and thread, and the peer-set
// operations a peer triggers (its own destruction, a later retry, upload counts).
#pragma once

#include <cstdint>

#include "live/LiveReqBlock.h"

class CLivePeer;
class CRtmpBuffers;
class ILiveEngineServices;

// Implemented by the live channel. Every call runs on the channel's live thread, except
// PostLiveSessionThreadMessage, which any thread may call.
class ILivePeerChannel {
 public:
  // ---- Identity and role ----
  virtual const uint8_t* GetHash() const = 0;   // the channel's 20-byte hash
  virtual const char* GetHashText() const = 0;  // its 32-character text
  virtual bool IsMyHashID(const uint8_t* pHash20) const = 0;
  // The role this engine announces in its handshakes: 1 source, 2 relay (server mode), 3 client.
  virtual uint8_t GetOwnRole() const = 0;
  virtual bool IsSourceChannel() const = 0;  // role 1: never follows another generation
  virtual bool IsRelayChannel() const = 0;   // fetches from peers (roles 2 and 3)

  // ---- Stream generation ----
  virtual uint64_t GetDataID() const = 0;
  // A peer announced a newer generation (relay channels follow it; only when newer).
  virtual void UpdateDataID(uint64_t llDataID) = 0;

  // ---- Store and fetch tasks ----
  virtual CRtmpBuffers& GetRtmpBuffers() = 0;
  // The chunk sizes announced in availability lists (source: the source client's).
  virtual uint32_t GetFirstChunkSize() const = 0;
  virtual uint32_t GetChunkSize() const = 0;
  // Tops up the fetch tasks (at most 5) before a batch of requests.
  virtual void GetReqBlockTask() = 0;
  virtual LiveReqBlockMap& GetReqBlockTasks() = 0;
  // One of my requests for (id, piece) is no longer out.
  virtual void ReleaseMyRequestRef(uint64_t id, uint16_t nPiece) = 0;
  // Files received piece data from nPiece on; the number of pieces handled.
  virtual int WritePieceData(uint64_t id, uint16_t nPiece, const uint8_t* pData, uint32_t nLen) = 0;

  // ---- Peer set ----
  // The channel holds nExtra or more peers beyond its peer limit.
  virtual bool IsFullConnections(int nExtra) const = 0;
  // Closes and tears the peer down now and removes it on a later message (1648).
  virtual void DestroyPeerDelay(CLivePeer* pPeer) = 0;
  // A closed fast peer may be connected again later (not for a source channel).
  virtual void AddRetryPeer(const uint8_t peerId20[20], int nNatType, uint32_t dwExternalIP, uint32_t dwLocalIP,
                            uint16_t wExternalPort, uint16_t wLocalPort) = 0;
  // A resource-server peer was torn down.
  virtual void OnResServerPeerGone() = 0;
  // Piece bytes sent to a peer (bLan: a peer of the local network).
  virtual void AddBytesUploaded(uint32_t nBytes, bool bLan) = 0;

  // ---- Thread and clock ----
  // Posts (id, p1, p2, the channel as target) to the channel's live thread; false when the
  // channel has no thread (the caller then drops what the message carried).
  virtual bool PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam) = 0;
  virtual uint64_t GetLiveTick() const = 0;  // this turn's tick, ms
  virtual uint32_t GetLiveTime() const = 0;  // this turn's time, s
  // A socket event or message starts work on the live thread: the turn's clock is brought up
  // to now (the thread may have waited long for it).
  virtual void RefreshLiveClock() {}
  // The channel is running (state 2) and has not begun destruction.
  virtual bool IsRunning() const = 0;

  // ---- Engine ----
  // The services of the engine the channel belongs to (any thread; never null). A peer and
  // its socket take them when made and use them for their whole life. The default answers
  // with the default engine's, for a channel that belongs to no manager.
  virtual ILiveEngineServices* GetEngineServices() const;

 protected:
  ~ILivePeerChannel() = default;
};
