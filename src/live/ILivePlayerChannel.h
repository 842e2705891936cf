// ILivePlayerChannel: the channel side a player connection of the built-in RTMP server reads:
// its thread, its store's metadata, codec header and blocks, and the chunk sizes they use.
#pragma once

#include <cstdint>

#include "live/LiveMetaData.h"

// Implemented by the live channel. Reference counted: whoever holds a pointer holds a
// reference. IsSelfThread and PostLiveSessionThreadMessage may be called from any thread;
// every other operation only on the channel's live thread.
class ILivePlayerChannel {
 public:
  virtual int AddRef() = 0;
  virtual int Release() = 0;

  // 1 when the caller runs on the channel's live thread.
  virtual int IsSelfThread() const = 0;
  // Posts (id, wParam, lParam, the channel as target) to the channel's live thread; false
  // when the channel has no thread (the caller then drops what the post carried).
  virtual bool PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam) = 0;

  // The store's codec header is ready.
  virtual bool IsHeaderReady() const = 0;
  // The chunk size of the first stored messages and the one of the later ones (0: none).
  virtual uint32_t GetFirstChunkSize() const = 0;
  virtual uint32_t GetChunkSize() const = 0;
  // The store's reads (CRtmpBuffers): 1 with the data, else 0.
  virtual int ReadMetaData(const uint8_t*& pData, uint32_t& nLen) = 0;
  virtual int ReadMetaData(_stMetaData* pMetaData) = 0;
  virtual int ReadHeaderData(const uint8_t*& pData, uint32_t& nLen) = 0;
  virtual int ReadBlockData(uint64_t& id, const uint8_t*& pData, uint32_t& nLen) = 0;
  // The messages so far of the block being filled when id names it (a source channel), so
  // a player gets each message as it arrives; 0 (wait for the complete block) otherwise.
  virtual int ReadFillingBlock(uint64_t /*id*/, const uint8_t*& /*pData*/, uint32_t& /*nLen*/) { return 0; }

 protected:
  ~ILivePlayerChannel() = default;
};
