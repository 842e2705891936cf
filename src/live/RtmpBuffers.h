// CRtmpBuffers: the in-memory store of one live channel: the stream's raw RTMP messages in
// numbered blocks cut into pieces, the metadata and codec header, the window and its trimming.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "live/ILiveSourceStore.h"
#include "live/LiveBlock.h"
#include "live/LiveMetaData.h"
#include "live/LivePeerRecords.h"
#include "live/LiveReqBlock.h"

class ILiveStoreOwner;

// What a relay store knows of one block peers announced.
struct _stLiveBlockInfo {
  uint32_t nBlockLen;  // data length as announced
  uint8_t bComplete;   // the block is in the complete-block map
  uint8_t bKeyFrame;
  uint8_t nHaveCount;  // peers that announced it (saturates at 255)
  uint8_t nReserved;
};

// A source store (fed by the channel's RTMP source client) cuts the message stream into
// blocks itself; a relay store files blocks fetched piece by piece from peers. Both serve
// pieces to peers and blocks, metadata and codec header to the local player. Everything runs
// on the owning channel's live thread; no lock is taken. Pointers handed out by the read
// operations stay valid until the next operation that can trim or clear the store.
class CRtmpBuffers : public ILiveSourceStore {
 public:
  // Block ids: 0 the metadata block, 5 the header block, data blocks from 6 up.
  static constexpr uint64_t kMetaDataBlockId = 0;
  static constexpr uint64_t kHeaderBlockId = 5;
  static constexpr uint64_t kFirstDataBlockId = 6;
  static constexpr uint64_t kChannelStartId = 5000;
  // Random start ids are drawn below this bound.
  static constexpr uint32_t kStartIdRange = 10000;
  // The longest block (and metadata, header) an availability entry can announce: 22 bits.
  static constexpr uint32_t kMaxBlockLen = (1u << 22) - 1;
  // Accepted sizes: block KB 1..4095 (a block stays announceable), piece KB 1..64 and at
  // most the block KB.
  static constexpr uint32_t kMaxBlockKB = kMaxBlockLen / 1024;
  static constexpr uint32_t kMaxPieceKB = 64;
  // Window bounds: an availability list carries at most 2048 entries, two of them special;
  // the blocks of the window never take more than kMaxWindowBytes.
  static constexpr uint32_t kMaxKeepCount = kLiveBitFieldPositions - 2;
  static constexpr uint32_t kMaxMarginCount = 256;
  static constexpr uint64_t kMaxWindowBytes = 512ull << 20;
  static constexpr uint32_t kMinBitrateKB = 30;
  static constexpr uint32_t kMaxBitrateKB = 0xFFFF;
  static constexpr uint32_t kMaxBufSecondsLimit = 0xFFFF;

  // Defaults.
  static constexpr uint32_t kDefaultBitrateKB = 80;
  static constexpr uint32_t kDefaultMaxBufSeconds = 300;
  static constexpr uint32_t kDefaultBlockKB = 128;
  static constexpr uint32_t kDefaultPieceKB = 4;

  // pOwner may be null (no notifications, time 0). A start id below kFirstDataBlockId
  // keeps the random one Clear draws.
  CRtmpBuffers(ILiveStoreOwner* pOwner, uint64_t startId);
  ~CRtmpBuffers();
  CRtmpBuffers(const CRtmpBuffers&) = delete;
  CRtmpBuffers& operator=(const CRtmpBuffers&) = delete;

  // Settings. Average bitrate below 30 KB/s is raised to 30; block and piece sizes outside
  // the accepted ranges are refused (the current sizes stay; result 0), the other settings
  // are taken. 1 when everything was taken.
  int SetLiveSessionInfo(int avgBitrateKB, int maxBufSeconds, int blockKB, int pieceKB, bool bRawMetaData,
                         bool bUseMeasuredBitrate);
  void SetSource(bool bSource) { m_bSource = bSource; }
  bool IsSource() const { return m_bSource; }

  // ILiveSourceStore: feeding a source store. Messages, metadata and header data longer than
  // kMaxBlockLen are refused (they could not be announced to peers).
  void SetMetaData(const uint8_t* pData, uint32_t nLen) override;
  void SetMetaData(const _stMetaData& metaData) override;
  void SetHeaderData(const uint8_t* pData, uint32_t nLen, bool bAppend) override;
  void WriteRtmpPacket(uint32_t nFlags, const uint8_t* pData, uint32_t nLen) override;
  void SetRealBitrateFromSource(uint32_t nBytesPerSecond) override;

  // Serving the local player.
  int ReadMetaData(const uint8_t*& pData, uint32_t& nLen) const;
  int ReadMetaData(_stMetaData* pMetaData) const;
  int ReadHeaderData(const uint8_t*& pData, uint32_t& nLen) const;
  // 1 and the block's data; id below the base id is first moved forward (to the start of
  // the newest keep-count blocks, then to the next key frame block). 0 when the block at
  // the (moved) id is not complete.
  int ReadBlockData(uint64_t& id, const uint8_t*& pData, uint32_t& nLen) const;
  // Source store: 1 and the messages appended so far to the block being filled when id is
  // its id (the write id) and it holds some; else 0. The block keeps these bytes, in place,
  // when it is cut, so a player can take a block as its messages arrive and the rest once it
  // is complete. Peers still get only complete blocks.
  int ReadFillingBlock(uint64_t id, const uint8_t*& pData, uint32_t& nLen) const;
  bool IsHeaderReady() const { return m_bHeaderReady; }
  bool IsMetaDataReady() const { return m_bMetaDataReady; }
  // The first complete key frame block at or after max(id, base id); the start without one.
  uint64_t Seek2KeyFrameIndex(uint64_t id) const;
  uint32_t GetRecvFirstChunkSize() const { return m_nRecvFirstChunkSize; }
  uint32_t GetRecvChunkSize() const { return m_nRecvChunkSize; }

  // Peer exchange.
  uint32_t ReadPieceData(const uint8_t*& pData, uint64_t id, uint16_t piece) const;
  // Writes the availability list from startId (0: the store chooses and writes it back)
  // into entries (capacity bytes); the number of entries, capacity set to the bytes used.
  int ExportBitField(uint64_t& startId, uint8_t* pEntries, uint32_t& nCapacity) const;
  // Reads a peer's list (byte length / 3 entries); sets bit i of have for every entry with
  // its have bit (entries past the last position ignored). The number of entries.
  int ImportBitField(const stLiveBitField& head, const uint8_t* pEntries, uint32_t nByteLen, LiveBitSet& have);
  void CheckUnHaveBitField(uint64_t startId, uint32_t count, const LiveBitSet& bits);
  void PeerHaveNotify(uint64_t id, uint32_t nLen, bool bKeyFrame);
  void PeerUnHaveNotify(uint64_t id);
  // A relay store takes the generation's block and piece sizes; 0 (nothing changed) when
  // they are outside the accepted ranges.
  int SetLiveDataIDInfo(const stLiveDataID* pDataID);
  // Adds up to maximum new fetch tasks to the channel's map; the number added.
  int GetReqBlockTask(LiveReqBlockMap& tasks, uint64_t startId, int maximum);
  // Prepares a task for a block of nLen bytes; false without memory or for a length longer
  // than kMaxBlockLen.
  bool InitReqBlock(_stREQ_BLOCK_INFO* pTask, uint32_t nLen, bool bKeyFrame);
  void FinishReqBlock(uint64_t id, _stREQ_BLOCK_INFO* pTask);
  void ReleaseReqBlock(_stREQ_BLOCK_INFO* pTask);
  int GetBaseIndexInfo(uint64_t& id, uint16_t& excess, uint16_t& keep) const;

  // Queries.
  uint32_t GetAvgBlockKBSize() const { return m_nBlockKB; }
  uint32_t GetPieceKBSize() const { return m_nPieceKB; }
  uint32_t GetPieceSize() const { return m_nPieceSize; }
  uint32_t GetBlockSize() const { return m_nBlockSize; }
  uint32_t GetAvgBitRateKBSize() const;
  uint32_t GetMaxBufSeconds() const { return m_nMaxBufSeconds; }
  uint32_t GetBSBlockNum() const;
  uint32_t GetKeepCount() const { return m_nKeepCount; }
  uint32_t GetMarginCount() const { return m_nMarginCount; }
  uint32_t GetWindowLimit() const { return m_nKeepCount + m_nMarginCount; }
  uint64_t GetBaseId() const { return m_llBaseId; }
  uint64_t GetWriteId() const { return m_llWriteId; }
  uint32_t GetMeasuredBitrateKB() const { return m_nMeasuredBitrateKB; }
  size_t GetCompleteCount() const { return m_mapComplete.size(); }
  size_t GetInfoCount() const { return m_mapInfo.size(); }
  const _stLiveBlockInfo* FindBlockInfo(uint64_t id) const;
  const CLiveBlock* FindCompleteBlock(uint64_t id) const;
  // The lowest and highest complete block ids; false when there is none.
  bool GetCompleteRange(uint64_t& lowest, uint64_t& highest) const;
  size_t GetSpareBlockCount() const { return m_pool.SpareCount(); }
  uint32_t GetLastWriteTime() const { return m_nLastWriteTime; }

  // Housekeeping: Clear drops every block and the stream's data and draws a new start id
  // (the settings stay); PackBuf trims to the window and returns the blocks left.
  void Clear();
  int PackBuf();

 private:
  void RecomputeCounts(uint32_t bitrateKB);
  bool AcceptSizes(uint32_t blockKB, uint32_t pieceKB);
  uint32_t Now() const;
  void FileCurrentBlock();
  uint32_t HeldBlockCount() const;
  // The first keyframe block after skipping the oldest held blocks beyond keep count; 0
  // without a keyframe block there.
  uint64_t ChooseExportStart() const;

  ILiveStoreOwner* m_pOwner;

  // Settings.
  uint32_t m_nAvgBitrateKB;
  uint32_t m_nMeasuredBitrateKB;
  uint32_t m_nBlockKB;
  uint32_t m_nPieceKB;
  uint32_t m_nBlockSize;
  uint32_t m_nPieceSize;
  uint32_t m_nMaxBufSeconds;
  uint32_t m_nKeepCount;
  uint32_t m_nMarginCount;
  bool m_bUseMeasuredBitrate;
  bool m_bRawMetaData;
  bool m_bSource;

  // Blocks.
  std::map<uint64_t, std::unique_ptr<CLiveBlock>> m_mapComplete;
  std::map<uint64_t, _stLiveBlockInfo> m_mapInfo;
  std::unique_ptr<CLiveBlock> m_pCurBlock;
  uint64_t m_llWriteId;
  uint64_t m_llBaseId;
  CLiveBlockPool m_pool;

  // Stream data.
  _stMetaData m_MetaData;
  std::vector<uint8_t> m_vecRawMetaData;
  std::vector<uint8_t> m_vecHeaderData;
  uint32_t m_nRecvMetaSizeValue;
  uint32_t m_nRecvHeaderSizeValue;
  uint32_t m_nRecvFirstChunkSize;
  uint32_t m_nRecvChunkSize;
  bool m_bMetaDataReady;
  bool m_bHeaderReady;
  uint32_t m_nLastWriteTime;
};
