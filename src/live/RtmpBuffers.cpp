/*
 * Keeps a sliding window of numbered blocks for one live stream and serves it as availability
 * lists, pieces and whole-block reads. In a source store, messages fill m_pCurBlock until the next
 * one does not fit; the block then moves to m_mapComplete under the write id. In a relay store,
 * peers' lists and have notices fill m_mapInfo, GetReqBlockTask makes fetch tasks from its
 * incomplete entries, and FinishReqBlock files the fetched buffers in m_mapComplete. PackBuf trims
 * to keep plus margin blocks and moves the base id up. ExportBitField gives no list until metadata
 * and header are both marked ready.
 */
#include "live/RtmpBuffers.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "live/ILiveStoreOwner.h"

namespace {

// Availability entry: length bits 0-21, bit 22 keyframe, bit 23 have (bytes little-endian).
void PutEntry(uint8_t* p, uint32_t len, bool bKeyFrame, bool bHave) {
  p[0] = static_cast<uint8_t>(len & 0xFF);
  p[1] = static_cast<uint8_t>((len >> 8) & 0xFF);
  // A key frame block of 0x012345 bytes that is held becomes 45 23 C1. Length bits above the 22nd
  // would be lost here, so lengths must stay within kMaxBlockLen.
  p[2] = static_cast<uint8_t>(((len >> 16) & 0x3F) | (bKeyFrame ? 0x40 : 0) | (bHave ? 0x80 : 0));
}

struct Entry {
  uint32_t len;
  bool bKeyFrame;
  bool bHave;
};

Entry GetEntry(const uint8_t* p) {
  return {static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2] & 0x3F) << 16,
          (p[2] & 0x40) != 0, (p[2] & 0x80) != 0};
}

// The sign is tested before the cast: -1 turned unsigned would be 4294967295 and come out as hi
// instead of lo.
uint32_t Clamp(int v, uint32_t lo, uint32_t hi) {
  if (v < 0 || static_cast<uint32_t>(v) < lo) return lo;
  return static_cast<uint32_t>(v) > hi ? hi : static_cast<uint32_t>(v);
}

}  // namespace

CRtmpBuffers::CRtmpBuffers(ILiveStoreOwner* pOwner, uint64_t startId)
    : m_pOwner(pOwner),
      m_nAvgBitrateKB(kDefaultBitrateKB),
      m_nMeasuredBitrateKB(0),
      m_nBlockKB(kDefaultBlockKB),
      m_nPieceKB(kDefaultPieceKB),
      m_nBlockSize(kDefaultBlockKB * 1024),
      m_nPieceSize(kDefaultPieceKB * 1024),
      m_nMaxBufSeconds(kDefaultMaxBufSeconds),
      m_nKeepCount(0),
      m_nMarginCount(0),
      m_bUseMeasuredBitrate(true),
      m_bRawMetaData(false),
      m_bSource(false),
      m_llWriteId(0),
      m_llBaseId(0),
      m_nRecvMetaSizeValue(0),
      m_nRecvHeaderSizeValue(0),
      m_nRecvFirstChunkSize(0),
      m_nRecvChunkSize(0),
      m_bMetaDataReady(false),
      m_bHeaderReady(false),
      m_nLastWriteTime(0) {
  std::memset(&m_MetaData, 0, sizeof m_MetaData);
  m_pool.SetStandardCapacity(m_nBlockSize);
  // Needs the block sizes and buffer seconds from the initializer list, since it divides by both
  // the block KB and the block size.
  RecomputeCounts(m_nAvgBitrateKB);
  Clear();
  // Has to follow Clear, which draws a random start. Both ids get the same value because an empty
  // store's first block is also its base.
  if (startId >= kFirstDataBlockId) m_llBaseId = m_llWriteId = startId;
}

CRtmpBuffers::~CRtmpBuffers() = default;

uint32_t CRtmpBuffers::Now() const { return m_pOwner ? m_pOwner->GetLiveTime() : 0; }

// Turns a rate into the window's block counts. With the defaults, 80 KB/s x 300 s / 128 KB gives
// 187, plus 5 makes a keep count of 192; ten seconds would be 6 blocks, so the margin takes its
// minimum of 10.
void CRtmpBuffers::RecomputeCounts(uint32_t bitrateKB) {
  // bitrate < 2^32 and seconds <= 65535: the products fit 64 bits; block KB >= 1.
  uint64_t keep = static_cast<uint64_t>(bitrateKB) * m_nMaxBufSeconds / m_nBlockKB + 5;
  uint64_t margin = std::max<uint64_t>(static_cast<uint64_t>(bitrateKB) * 10 / m_nBlockKB, 10);
  keep = std::min<uint64_t>(keep, kMaxKeepCount);
  margin = std::min<uint64_t>(margin, kMaxMarginCount);
  // Block size <= 4 MiB, so the budget is at least 128 blocks.
  const uint64_t budget = kMaxWindowBytes / m_nBlockSize;
  // Over budget, the margin gets at most a quarter and the keep count the rest, so their sum is
  // exactly the budget. With 4095 KB blocks the budget is 128: a keep count of 2046 and a margin
  // of 160 become 96 and 32.
  if (keep + margin > budget) {
    margin = std::min<uint64_t>(margin, budget / 4);
    keep = budget - margin;
  }
  m_nKeepCount = static_cast<uint32_t>(keep);
  m_nMarginCount = static_cast<uint32_t>(margin);
}

// Takes both sizes or neither. The lower bound of 1 also protects the divisions by block KB, block
// size and piece size elsewhere in the store.
bool CRtmpBuffers::AcceptSizes(uint32_t blockKB, uint32_t pieceKB) {
  if (blockKB < 1 || blockKB > kMaxBlockKB || pieceKB < 1 || pieceKB > kMaxPieceKB || pieceKB > blockKB) {
    std::fprintf(stderr, "live store: block %u KB / piece %u KB refused; keeping %u KB / %u KB\n", blockKB, pieceKB,
                 m_nBlockKB, m_nPieceKB);
    return false;
  }
  m_nBlockKB = blockKB;
  m_nPieceKB = pieceKB;
  m_nBlockSize = blockKB * 1024;
  m_nPieceSize = pieceKB * 1024;
  m_pool.SetStandardCapacity(m_nBlockSize);
  return true;
}

int CRtmpBuffers::SetLiveSessionInfo(int avgBitrateKB, int maxBufSeconds, int blockKB, int pieceKB, bool bRawMetaData,
                                     bool bUseMeasuredBitrate) {
  m_nAvgBitrateKB = Clamp(avgBitrateKB, kMinBitrateKB, kMaxBitrateKB);
  m_nMaxBufSeconds = Clamp(maxBufSeconds, 0, kMaxBufSecondsLimit);
  m_bRawMetaData = bRawMetaData;
  m_bUseMeasuredBitrate = bUseMeasuredBitrate;
  const bool sizes =
      AcceptSizes(blockKB > 0 ? static_cast<uint32_t>(blockKB) : 0, pieceKB > 0 ? static_cast<uint32_t>(pieceKB) : 0);
  // Runs after AcceptSizes because the counts depend on the block size in force, be it the new one
  // or the one kept after a refusal. The configured rate is used here; a measured rate takes over
  // at the next SetRealBitrateFromSource.
  RecomputeCounts(m_nAvgBitrateKB);
  return sizes ? 1 : 0;
}

// The blocks are destroyed, not given back to the pool, since the pool is emptied too. Every
// pointer handed out by the read methods is invalid afterwards.
void CRtmpBuffers::Clear() {
  m_mapComplete.clear();
  m_mapInfo.clear();
  m_pCurBlock.reset();
  m_pool.Clear();
  // Data ids stay clear of the reserved ids 0 and 5: 6 .. 9999.
  m_llBaseId = m_llWriteId =
      kFirstDataBlockId + static_cast<uint64_t>(std::rand()) % (kStartIdRange - kFirstDataBlockId);
  // Zero means "not measured yet" and keeps a source store from exporting a list until
  // SetRealBitrateFromSource is called again.
  m_nMeasuredBitrateKB = 0;
  m_nRecvMetaSizeValue = 0;
  m_nRecvHeaderSizeValue = 0;
  m_nRecvFirstChunkSize = 0;
  m_nRecvChunkSize = 0;
  std::memset(&m_MetaData, 0, sizeof m_MetaData);
  m_vecRawMetaData.clear();
  m_vecRawMetaData.shrink_to_fit();
  m_vecHeaderData.clear();
  m_vecHeaderData.shrink_to_fit();
  m_bHeaderReady = false;
  m_bMetaDataReady = false;
}

void CRtmpBuffers::SetMetaData(const uint8_t* pData, uint32_t nLen) {
  if (nLen > kMaxBlockLen || (nLen && !pData)) {
    std::fprintf(stderr, "live store: metadata of %u bytes refused\n", nLen);
    return;
  }
  m_vecRawMetaData.assign(pData, pData + nLen);
  // Set for empty metadata as well: the stream then counts as having none to wait for, while
  // ReadMetaData still returns 0.
  m_bMetaDataReady = true;
  if (m_pOwner) m_pOwner->OnStoreDataReady();
}

// Fills only the fixed record and leaves the raw bytes alone; m_bRawMetaData decides which of the
// two is served to peers.
void CRtmpBuffers::SetMetaData(const _stMetaData& metaData) {
  m_MetaData = metaData;
  m_bMetaDataReady = true;
  if (m_pOwner) m_pOwner->OnStoreDataReady();
}

void CRtmpBuffers::SetHeaderData(const uint8_t* pData, uint32_t nLen, bool bAppend) {
  if (nLen && !pData) return;
  // Summed in 64 bits so that a huge nLen cannot wrap round and pass the limit check.
  const uint64_t total = (bAppend ? m_vecHeaderData.size() : 0) + static_cast<uint64_t>(nLen);
  if (total > kMaxBlockLen) {
    std::fprintf(stderr, "live store: header data of %llu bytes refused\n", static_cast<unsigned long long>(total));
    return;
  }
  if (!bAppend) m_vecHeaderData.clear();
  // pData must not point into m_vecHeaderData, which may have been cleared just above or may
  // reallocate here. m_bHeaderReady is left to WriteRtmpPacket and FinishReqBlock.
  m_vecHeaderData.insert(m_vecHeaderData.end(), pData, pData + nLen);
  if (m_pOwner) {
    m_pOwner->CheckRtmpSerClient();
    m_pOwner->OnStoreDataReady();
  }
}

void CRtmpBuffers::FileCurrentBlock() {
  assert(m_pCurBlock && "m_pCurBlock");
  const uint64_t id = m_llWriteId++;
  const uint32_t len = m_pCurBlock->Length();
  const bool key = m_pCurBlock->IsKeyFrame();
  // Only the pointer moves, so bytes handed out by ReadFillingBlock stay where they are.
  // m_pCurBlock is null afterwards, which makes WriteRtmpPacket take a new block.
  const bool filed = m_mapComplete.emplace(id, std::move(m_pCurBlock)).second;
  assert(filed && "a block id is filed at most once");
  (void)filed;
  // Announced after filing, so a request for this id that follows the notice finds the block.
  if (m_pOwner) m_pOwner->BroadcastHave(id, len, key);
}

void CRtmpBuffers::WriteRtmpPacket(uint32_t nFlags, const uint8_t* pData, uint32_t nLen) {
  if (!m_bSource || !pData || nLen == 0) return;
  if (nLen > kMaxBlockLen) {
    std::fprintf(stderr, "live store: message of %u bytes dropped (blocks hold at most %u)\n", nLen, kMaxBlockLen);
    return;
  }
  // The first message marks both as ready, so a stream that sent no metadata or header can still
  // be exported, with entries of length 0.
  m_bHeaderReady = true;
  m_bMetaDataReady = true;
  // A message is never split over two blocks: with 1072 bytes free and 2000 arriving, the block is
  // filed as it is and the message starts the next one.
  if (m_pCurBlock && m_pCurBlock->FreeSpace() < nLen) FileCurrentBlock();
  if (!m_pCurBlock) {
    // The length is passed because a message may be longer than the standard block size and then
    // needs a larger buffer of its own.
    m_pCurBlock = m_pool.Take(nLen);
    if (!m_pCurBlock) {
      std::fprintf(stderr, "live store: no memory for a block of %u bytes; message dropped\n", nLen);
      return;
    }
  }
  m_pCurBlock->Append(pData, nLen, (nFlags & kLivePacketKeyFrame) != 0);
  m_nLastWriteTime = Now();
  if (m_mapComplete.size() > GetWindowLimit()) PackBuf();
  if (m_pOwner) m_pOwner->OnStoreDataReady();
}

void CRtmpBuffers::SetRealBitrateFromSource(uint32_t nBytesPerSecond) {
  // A rate peers can be told (16 bits of KB per second).
  m_nMeasuredBitrateKB = std::min<uint32_t>(nBytesPerSecond / 1024 + 1, kMaxBitrateKB);
  if (m_bUseMeasuredBitrate) RecomputeCounts(m_nMeasuredBitrateKB);
  // For a source store this can be the first moment a list may be exported, as ExportBitField
  // waits for a measured rate.
  if (m_pOwner) m_pOwner->BroadcastBitField();
}

int CRtmpBuffers::ReadMetaData(const uint8_t*& pData, uint32_t& nLen) const {
  if (m_vecRawMetaData.empty()) return 0;
  // Points into the vector itself, so replacing the metadata or clearing the store can invalidate
  // it.
  pData = m_vecRawMetaData.data();
  nLen = static_cast<uint32_t>(m_vecRawMetaData.size());
  return 1;
}

int CRtmpBuffers::ReadMetaData(_stMetaData* pMetaData) const {
  if (!pMetaData || !m_MetaData.IsPresent()) return 0;
  *pMetaData = m_MetaData;
  return 1;
}

int CRtmpBuffers::ReadHeaderData(const uint8_t*& pData, uint32_t& nLen) const {
  // Tests the bytes and not m_bHeaderReady, so the local player can get the header before the
  // first message arrives.
  if (m_vecHeaderData.empty()) return 0;
  pData = m_vecHeaderData.data();
  nLen = static_cast<uint32_t>(m_vecHeaderData.size());
  return 1;
}

// Walks the complete blocks in id order. The start comes back unchanged when no key frame block
// follows and may name a block that is not held, so the caller must still look it up.
uint64_t CRtmpBuffers::Seek2KeyFrameIndex(uint64_t id) const {
  const uint64_t start = std::max(id, m_llBaseId);
  for (auto it = m_mapComplete.lower_bound(start); it != m_mapComplete.end(); ++it) {
    if (it->second->IsKeyFrame()) return it->first;
  }
  return start;
}

int CRtmpBuffers::ReadBlockData(uint64_t& id, const uint8_t*& pData, uint32_t& nLen) const {
  if (id < m_llBaseId) {
    const uint64_t n = m_mapComplete.size();
    // With base 100, 200 complete blocks and a keep count of 192, a late reader moves to 108 and
    // then on to the next key frame block. The caller's id is changed even if the lookup below
    // fails.
    id = n > m_nKeepCount ? m_llBaseId + (n - m_nKeepCount) : m_llBaseId;
    id = Seek2KeyFrameIndex(id);
  }
  const auto it = m_mapComplete.find(id);
  if (it == m_mapComplete.end()) return 0;
  pData = it->second->Data();
  nLen = it->second->Length();
  return 1;
}

int CRtmpBuffers::ReadFillingBlock(uint64_t id, const uint8_t*& pData, uint32_t& nLen) const {
  // m_llWriteId is the id FileCurrentBlock will give this block, so a reader can go on with the
  // same id in ReadBlockData once it is filed.
  if (!m_bSource || !m_pCurBlock || id != m_llWriteId || m_pCurBlock->Length() == 0) return 0;
  pData = m_pCurBlock->Data();
  nLen = m_pCurBlock->Length();
  return 1;
}

uint32_t CRtmpBuffers::ReadPieceData(const uint8_t*& pData, uint64_t id, uint16_t piece) const {
  const uint8_t* base = nullptr;
  uint64_t total = 0;
  if (id == kHeaderBlockId) {
    if (!m_bHeaderReady || m_vecHeaderData.empty()) return 0;
    base = m_vecHeaderData.data();
    total = m_vecHeaderData.size();
  } else if (id == kMetaDataBlockId) {
    if (!m_bMetaDataReady) return 0;
    if (m_bRawMetaData) {
      base = m_vecRawMetaData.data();
      total = m_vecRawMetaData.size();
    } else {
      // The 24-byte record always fits in piece 0, since a piece holds at least 1 KiB.
      if (!m_MetaData.IsPresent() || piece != 0) return 0;
      base = reinterpret_cast<const uint8_t*>(&m_MetaData);
      total = sizeof m_MetaData;
    }
  } else {
    const auto it = m_mapComplete.find(id);
    if (it == m_mapComplete.end()) return 0;
    base = it->second->Data();
    total = it->second->Length();
  }
  // piece < 2^16 and piece size <= 64 KiB: the offset fits 32 bits.
  const uint64_t offset = static_cast<uint64_t>(piece) * m_nPieceSize;
  // Must come before the subtraction below, which would wrap for an offset past the end.
  if (!base || offset >= total) return 0;
  pData = base + offset;
  // The last piece may be short: of 10000 bytes in 4096-byte pieces, piece 2 starts at 8192 and
  // gives 1808, and piece 3 gives 0.
  return static_cast<uint32_t>(std::min<uint64_t>(m_nPieceSize, total - offset));
}

uint32_t CRtmpBuffers::HeldBlockCount() const {
  // A relay store counts announced blocks, fetched or not, so its window also covers blocks still
  // to be fetched.
  return static_cast<uint32_t>(m_bSource ? m_mapComplete.size() : m_mapInfo.size());
}

uint32_t CRtmpBuffers::GetBSBlockNum() const { return std::min(m_nKeepCount, HeldBlockCount()); }

uint32_t CRtmpBuffers::GetAvgBitRateKBSize() const {
  // The fallback is the configured average or, in a relay store, the one last taken from a peer's
  // list.
  return m_bUseMeasuredBitrate && m_nMeasuredBitrateKB > 0 ? m_nMeasuredBitrateKB : m_nAvgBitrateKB;
}

uint64_t CRtmpBuffers::ChooseExportStart() const {
  const uint32_t held = HeldBlockCount();
  // With 200 blocks held and a keep count of 192, the oldest 8 are passed over before a key frame
  // block is looked for.
  uint32_t skip = held > m_nKeepCount ? held - m_nKeepCount : 0;
  if (m_bSource) {
    for (const auto& [id, block] : m_mapComplete) {
      if (skip) {
        --skip;
      } else if (block->IsKeyFrame()) {
        return id;
      }
    }
  } else {
    for (const auto& [id, info] : m_mapInfo) {
      if (skip) {
        --skip;
      } else if (info.bKeyFrame) {
        return id;
      }
    }
  }
  return 0;
}

int CRtmpBuffers::ExportBitField(uint64_t& startId, uint8_t* pEntries, uint32_t& nCapacity) const {
  // Six bytes are the least a list can take: the metadata entry and the header entry, which are
  // written unconditionally.
  if (!m_bHeaderReady || !m_bMetaDataReady || !pEntries || nCapacity < 6) return 0;
  if (m_bSource && m_nMeasuredBitrateKB == 0) return 0;
  uint32_t metaLen;
  if (m_bRawMetaData) {
    metaLen = static_cast<uint32_t>(m_vecRawMetaData.size());
  } else if (m_bSource) {
    metaLen = m_MetaData.IsPresent() ? sizeof m_MetaData : 0;
  } else {
    // A relay store without raw metadata passes on the size its peers announced.
    metaLen = m_nRecvMetaSizeValue;
  }
  PutEntry(pEntries, metaLen, false, true);
  PutEntry(pEntries + 3, static_cast<uint32_t>(m_vecHeaderData.size()), false, true);
  uint32_t n = 2;
  uint32_t written = 6;
  if (startId == 0) startId = ChooseExportStart();
  // Entries are written only while 3 bytes fit and the list stays within its positions.
  auto room = [&]() { return written < nCapacity && nCapacity - written >= 3 && n < kLiveBitFieldPositions; };
  if (m_bSource) {
    for (auto it = m_mapComplete.lower_bound(startId); it != m_mapComplete.end() && room(); ++it) {
      PutEntry(pEntries + written, it->second->Length(), it->second->IsKeyFrame(), true);
      written += 3;
      ++n;
    }
  } else {
    for (auto it = m_mapInfo.lower_bound(startId); it != m_mapInfo.end() && room(); ++it) {
      // Blocks not yet fetched are listed too, with the have bit clear, so that later entries keep
      // their positions.
      PutEntry(pEntries + written, it->second.nBlockLen, it->second.bKeyFrame != 0, it->second.bComplete != 0);
      written += 3;
      ++n;
    }
  }
  // The capacity goes in as room and comes out as bytes used: 512 data entries give 514 entries
  // and 1542 bytes.
  nCapacity = written;
  return static_cast<int>(n);
}

int CRtmpBuffers::ImportBitField(const stLiveBitField& head, const uint8_t* pEntries, uint32_t nByteLen,
                                 LiveBitSet& have) {
  have.reset();
  const uint32_t n = nByteLen / 3;
  const uint32_t usable = std::min<uint32_t>(n, kLiveBitFieldPositions);
  if (!pEntries) return 0;
  // A source store makes its own blocks, so it only notes what the peer has and takes no settings,
  // sizes or block entries from it.
  if (m_bSource) {
    for (uint32_t i = 0; i < usable; ++i) {
      if (GetEntry(pEntries + 3 * i).bHave) have.set(i);
    }
    return static_cast<int>(n);
  }
  m_nAvgBitrateKB = Clamp(head.wAvgBitrateKB, kMinBitrateKB, kMaxBitrateKB);
  m_nMaxBufSeconds = head.wMaxBufSeconds;
  m_nRecvFirstChunkSize = head.dwFirstChunkSize;
  m_nRecvChunkSize = head.dwChunkSize;
  RecomputeCounts(m_nAvgBitrateKB);

  // Data entries name blocks S, S + 1, ...: a start below the first data id, or a list
  // whose ids would wrap past 2^64, announces no data block.
  const uint64_t S = head.llStartID;
  // The test for two entries comes first so that usable - 2 cannot wrap. With start 100 and 12
  // usable entries, the list names blocks 100 to 109.
  const bool dataOk = S >= kFirstDataBlockId && usable >= 2 && S <= UINT64_MAX - (usable - 2);
  uint64_t E = S;
  if (!m_mapInfo.empty()) {
    // One past the newest known block when the known ids are consecutive. With base 100 and 50
    // entries E is 150, so a list naming 140 to 159 adds 150 to 159 and only raises the have
    // counts of the others.
    if (dataOk) E = m_llBaseId + m_mapInfo.size();
  } else if (dataOk || S < kFirstDataBlockId) {
    // An empty store counts from the peer's start, also from a list that names no data block
    // yet (start 0, a relay that has none itself): the blocks it announces next are taken from
    // there on, whatever start id this store drew.
    m_llBaseId = S;
  }
  for (uint32_t i = 0; i < usable; ++i) {
    const Entry e = GetEntry(pEntries + 3 * i);
    if (i == 0 || i == 1) {
      uint32_t& recorded = i == 0 ? m_nRecvMetaSizeValue : m_nRecvHeaderSizeValue;
      // The first nonzero size is recorded and later lists are compared with it, so the sizes
      // serve as a mark of the stream. Bits set before a mismatch stay set.
      if (recorded != 0 && e.len != recorded) {
        // Another stream's list: ignored from here on.
        std::fprintf(stderr, "live store: peer announces %s of %u bytes, %u recorded; list ignored\n",
                     i == 0 ? "metadata" : "header", e.len, recorded);
        break;
      }
      if (e.bHave) have.set(i);
      if (recorded == 0) recorded = e.len;
      // Decided at the header entry, when the metadata entry has been read: a stream announced
      // without metadata must not leave the store waiting for it.
      if (i == 1 && m_nRecvMetaSizeValue == 0) m_bMetaDataReady = true;
      continue;
    }
    if (e.bHave) have.set(i);
    if (!dataOk) continue;
    // Positions 0 and 1 are the metadata and the header, so with S = 100 position 5 is block 103.
    const uint64_t B = S + i - 2;
    auto it = m_mapInfo.find(B);
    if (B >= E && it == m_mapInfo.end()) {
      m_mapInfo.emplace(B, _stLiveBlockInfo{e.len, 0, static_cast<uint8_t>(e.bKeyFrame ? 1 : 0), 1, 0});
    } else if (e.bHave && it != m_mapInfo.end() && it->second.nHaveCount < 0xFF) {
      ++it->second.nHaveCount;
    }
  }
  if (m_mapInfo.size() > GetWindowLimit()) PackBuf();
  return static_cast<int>(n);
}

void CRtmpBuffers::CheckUnHaveBitField(uint64_t startId, uint32_t count, const LiveBitSet& bits) {
  const uint32_t n = std::min<uint32_t>(count, kLiveBitFieldPositions);
  for (uint32_t i = 0; i < n; ++i) {
    // Bit i is taken as block startId + i, with no allowance for the two special positions, so the
    // caller must pass the id that belongs to bit 0. The second test stops ids from wrapping past
    // 2^64.
    if (bits.test(i) && startId <= UINT64_MAX - i) PeerUnHaveNotify(startId + i);
  }
}

void CRtmpBuffers::PeerHaveNotify(uint64_t id, uint32_t nLen, bool bKeyFrame) {
  // Ids below the base have left the window; letting them in again would put old blocks at its
  // front.
  if (m_bSource || id < m_llBaseId || id < kFirstDataBlockId || nLen > kMaxBlockLen) return;
  auto it = m_mapInfo.find(id);
  if (it != m_mapInfo.end()) {
    if (it->second.nHaveCount < 0xFF) ++it->second.nHaveCount;
    return;
  }
  // A store that counted from a list without blocks (its base below the data ids) begins at
  // the first block announced: a player's first read starts from the base.
  if (m_mapInfo.empty() && m_llBaseId < kFirstDataBlockId) m_llBaseId = id;
  m_mapInfo.emplace(id, _stLiveBlockInfo{nLen, 0, static_cast<uint8_t>(bKeyFrame ? 1 : 0), 1, 0});
  if (m_mapInfo.size() > GetWindowLimit()) PackBuf();
}

void CRtmpBuffers::PeerUnHaveNotify(uint64_t id) {
  if (m_bSource || id < m_llBaseId) return;
  auto it = m_mapInfo.find(id);
  // The entry stays even at a count of 0, and GetReqBlockTask does not look at the count.
  if (it != m_mapInfo.end() && it->second.nHaveCount > 0) --it->second.nHaveCount;
}

int CRtmpBuffers::SetLiveDataIDInfo(const stLiveDataID* pDataID) {
  // A source store cuts blocks by its own settings and ignores a peer's sizes.
  if (!pDataID || m_bSource) return 0;
  return AcceptSizes(pDataID->wBlockKB, pDataID->wPieceKB) ? 1 : 0;
}

bool CRtmpBuffers::InitReqBlock(_stREQ_BLOCK_INFO* pTask, uint32_t nLen, bool bKeyFrame) {
  if (!pTask || nLen > kMaxBlockLen) return false;
  // nLen <= 2^22 - 1 and piece size >= 1 KiB: at most 4096 pieces.
  const uint32_t count = nLen == 0 ? 1 : (nLen - 1) / m_nPieceSize + 1;
  pTask->nPieceCount = static_cast<uint16_t>(count);
  pTask->nRecvCount = 0;
  pTask->nOutstanding = 0;
  // For 10000 bytes in 4096-byte pieces, 3 pieces are needed and the last holds 10000 - 8192 =
  // 1808. A length of 0 gives one piece of size 0.
  pTask->nLastPieceSize = nLen - (count - 1) * m_nPieceSize;
  // The trailing parentheses zero the array, which puts every piece in the state
  // kLivePieceNotRequested; a failed allocation gives null and is caught below.
  pTask->pPieceStates.reset(new (std::nothrow) _stPieceState[count]());
  pTask->pBlock = m_pool.Take(nLen);
  if (!pTask->pPieceStates || !pTask->pBlock) {
    // One of the two allocations may have succeeded; this frees the states and returns the block
    // to the pool.
    ReleaseReqBlock(pTask);
    return false;
  }
  pTask->pBlock->SetLength(nLen);
  pTask->pBlock->SetKeyFrame(bKeyFrame);
  return true;
}

void CRtmpBuffers::ReleaseReqBlock(_stREQ_BLOCK_INFO* pTask) {
  if (!pTask) return;
  pTask->pPieceStates.reset();
  if (pTask->pBlock) m_pool.Give(std::move(pTask->pBlock));
}

int CRtmpBuffers::GetReqBlockTask(LiveReqBlockMap& tasks, uint64_t startId, int maximum) {
  if (m_bSource) return 0;
  int added = 0;
  auto add = [&](uint64_t id, uint32_t len, bool key) {
    // Creates the entry in the channel's map, so callers first check that the id has no task. A
    // failed one is erased again, which lets a later call retry it.
    _stREQ_BLOCK_INFO& task = tasks[id];
    if (!InitReqBlock(&task, len, key)) {
      tasks.erase(id);
      return false;
    }
    task.dwCreated = Now();
    ++added;
    return true;
  };
  // Metadata and header are asked for before the data blocks, and only once a peer's list has
  // given their sizes.
  if (!m_bMetaDataReady && m_nRecvMetaSizeValue > 0 && !tasks.count(kMetaDataBlockId) &&
      !add(kMetaDataBlockId, m_nRecvMetaSizeValue, false)) {
    return added;
  }
  if (!m_bHeaderReady && m_nRecvHeaderSizeValue > 0 && !tasks.count(kHeaderBlockId) &&
      !add(kHeaderBlockId, m_nRecvHeaderSizeValue, false)) {
    return added;
  }
  if (startId == 0) startId = m_llBaseId;
  for (auto it = m_mapInfo.lower_bound(startId); it != m_mapInfo.end(); ++it) {
    // Goes from the oldest id up, passing over blocks already complete or being fetched; the first
    // task that cannot be prepared ends the pass.
    if (!it->second.bComplete && !tasks.count(it->first) &&
        !add(it->first, it->second.nBlockLen, it->second.bKeyFrame != 0)) {
      break;
    }
    if (added >= maximum) break;
  }
  return added;
}

// The received count is not checked here, so the caller must call this only when all the pieces
// are in the block.
void CRtmpBuffers::FinishReqBlock(uint64_t id, _stREQ_BLOCK_INFO* pTask) {
  if (!pTask || !pTask->pBlock) {
    ReleaseReqBlock(pTask);
    return;
  }
  CLiveBlock& block = *pTask->pBlock;
  if (id == kHeaderBlockId) {
    // The bytes are copied, so the buffer can go back to the pool below. The notice sent from
    // SetHeaderData comes before the ready flag is set; the one at the end of this method comes
    // after it.
    SetHeaderData(block.Data(), block.Length(), false);
    m_bHeaderReady = true;
  } else if (id == kMetaDataBlockId) {
    if (block.Length() == sizeof(_stMetaData)) {
      std::memcpy(&m_MetaData, block.Data(), sizeof m_MetaData);
    } else {
      m_vecRawMetaData.assign(block.Data(), block.Data() + block.Length());
    }
    m_bMetaDataReady = true;
  } else {
    auto it = m_mapInfo.find(id);
    // Without an info entry (trimmed meanwhile) the data is dropped.
    if (it != m_mapInfo.end() && !m_mapComplete.count(id)) {
      it->second.bComplete = 1;
      m_mapComplete.emplace(id, std::move(pTask->pBlock));
    }
  }
  // A filed block has been moved out of the task and is left alone here; a buffer that was copied
  // from or dropped returns to the pool.
  ReleaseReqBlock(pTask);
  if (m_mapComplete.size() > GetWindowLimit()) PackBuf();
  if (m_pOwner) m_pOwner->OnStoreDataReady();
}

int CRtmpBuffers::GetBaseIndexInfo(uint64_t& id, uint16_t& excess, uint16_t& keep) const {
  if (!m_bHeaderReady || !m_bMetaDataReady) return 0;
  const uint32_t held = HeldBlockCount();
  // Also guarantees that the map is not empty, which reading its first element below relies on.
  if (held <= m_nKeepCount) return 0;
  const uint64_t lowest = m_bSource ? m_llBaseId : m_mapInfo.begin()->first;
  // held <= window limit + 1 <= 2303: both fit 16 bits.
  excess = static_cast<uint16_t>(held - m_nKeepCount);
  keep = static_cast<uint16_t>(m_nKeepCount);
  // The first of the newest keep-count blocks when ids are consecutive: with lowest id 100, 200
  // held and a keep count of 192, the excess is 8 and the id 108.
  id = lowest + excess;
  return 1;
}

// Trims to keep plus margin and not to the keep count alone, so slower readers have the margin to
// finish: with 192 + 10, the 203rd block pushes out one.
int CRtmpBuffers::PackBuf() {
  const uint32_t limit = GetWindowLimit();
  if (!m_bSource) {
    while (m_mapInfo.size() > limit) m_mapInfo.erase(m_mapInfo.begin());
    if (!m_mapInfo.empty()) m_llBaseId = m_mapInfo.begin()->first;
    // Follows the trimming of the info map, which sets the base. Complete blocks below it would
    // otherwise outlive their info entries.
    while (!m_mapComplete.empty() && m_mapComplete.begin()->first < m_llBaseId) {
      m_pool.Give(std::move(m_mapComplete.begin()->second));
      m_mapComplete.erase(m_mapComplete.begin());
    }
  }
  while (m_mapComplete.size() > limit) {
    m_pool.Give(std::move(m_mapComplete.begin()->second));
    m_mapComplete.erase(m_mapComplete.begin());
  }
  // A source store's base follows its oldest block, which is what sends readers that fell behind
  // forward in ReadBlockData.
  if (m_bSource && !m_mapComplete.empty()) m_llBaseId = m_mapComplete.begin()->first;
  return static_cast<int>(HeldBlockCount());
}

const _stLiveBlockInfo* CRtmpBuffers::FindBlockInfo(uint64_t id) const {
  const auto it = m_mapInfo.find(id);
  // The pointer stays valid while other entries are added, but not once PackBuf or Clear removes
  // this one.
  return it == m_mapInfo.end() ? nullptr : &it->second;
}

const CLiveBlock* CRtmpBuffers::FindCompleteBlock(uint64_t id) const {
  const auto it = m_mapComplete.find(id);
  return it == m_mapComplete.end() ? nullptr : it->second.get();
}

bool CRtmpBuffers::GetCompleteRange(uint64_t& lowest, uint64_t& highest) const {
  if (m_mapComplete.empty()) return false;
  // In a relay store blocks can complete out of order, so ids between the two may be absent.
  lowest = m_mapComplete.begin()->first;
  highest = m_mapComplete.rbegin()->first;
  return true;
}
