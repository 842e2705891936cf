// A film's block map: geometry, states, rarity, request counts and verification.
#include "engine/session/FilmBlockMap.h"

#include <algorithm>
#include <cstring>

#include "crypto/SHA1Wrapper.h"
#include "port/PortInvariant.h"
#include "port/PortTick.h"

CFilmBlockMap::~CFilmBlockMap() { Free(); }

// Each pointer is nulled after its delete, so a second call, such as the destructor's after an
// explicit one, does nothing more. m_nBlockNum keeps its old value, which is why other methods
// test m_pBlockInfo as well as the block number.
void CFilmBlockMap::Free() {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  delete[] m_pBlockInfo;
  m_pBlockInfo = nullptr;
  delete[] m_pPieceRows;
  m_pPieceRows = nullptr;
  delete[] m_pBlockHashes;
  m_pBlockHashes = nullptr;
  for (auto& order : m_pBlockOrder) {
    delete[] order;
    order = nullptr;
  }
  m_vecCachedBlocks.clear();
  // Requests and fames name blocks of the tables just freed.
  m_mapPieceRequest.clear();
  m_nMaxBlockFame = 0;
}

// Builds a complete new set of tables beside the old one, copies over what bKeep asks for, and
// frees the old set last. A BLOCK_INFO pointer obtained earlier from Info dangles after this call.
void CFilmBlockMap::SetFileSize(uint64_t u64Size, bool bKeep) {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  // A size of 0 becomes one full block, so the u64Size - 1 below cannot wrap and there is at least
  // one block.
  if (u64Size == 0) u64Size = kBlockSize;
  const uint32_t oldNum = m_nBlockNum;
  BLOCK_INFO* oldInfo = m_pBlockInfo;
  std::atomic<uint8_t>* oldRows = m_pPieceRows;
  uint8_t* oldHashes = m_pBlockHashes;
  uint32_t* oldOrder[3] = {m_pBlockOrder[0], m_pBlockOrder[1], m_pBlockOrder[2]};

  m_u64FileSize.store(u64Size, std::memory_order_relaxed);
  // Sizes past the session's limit are refused at opening; the count still fits 32 bits here.
  const uint64_t num = (u64Size - 1) / kBlockSize + 1;
  // Rounded up: kBlockSize bytes give 1 block, one byte more gives 2. The cap at 0xFFFFFF bounds
  // the tables sized from this count.
  m_nBlockNum = uint32_t(num > 0xFFFFFF ? 0xFFFFFF : num);
  // The table holds one 20-byte SHA-1 per film block and is itself divided into blocks of
  // kBlockSize, the hash blocks. With 100 film blocks it is 2000 bytes long.
  const uint64_t tableLen = uint64_t(m_nBlockNum) * 20;
  m_nHashBlockNum = uint32_t((tableLen - 1) / kBlockSize + 1);
  if (m_nHashBlockNum > kMaxHashBlocks) m_nHashBlockNum = kMaxHashBlocks;

  const uint32_t total = m_nBlockNum + m_nHashBlockNum;
  m_pBlockInfo = new BLOCK_INFO[total];
  // Piece states are atomics accessed with relaxed order: each read or write is whole, but seeing
  // one state says nothing about the visibility of other data.
  m_pPieceRows = new std::atomic<uint8_t>[size_t(total) * kPiecesPerBlock];
  for (size_t i = 0; i < size_t(total) * kPiecesPerBlock; ++i)
    m_pPieceRows[i].store(kPieceMissing, std::memory_order_relaxed);
  // The empty parentheses zero the table, so hashes not yet written have a defined value.
  m_pBlockHashes = new uint8_t[tableLen]();
  for (auto& order : m_pBlockOrder) {
    order = new uint32_t[m_nBlockNum];
    for (uint32_t i = 0; i < m_nBlockNum; ++i) order[i] = i;
  }
  // Film blocks come first and hash blocks follow in the same array, each owning a fixed row of
  // kPiecesPerBlock states. Film blocks start in state 0, hash blocks as missing;
  // CheckBlockInvariant accepts state 0 for film blocks alone.
  for (uint32_t i = 0; i < total; ++i) {
    m_pBlockInfo[i].pieces = m_pPieceRows + size_t(i) * kPiecesPerBlock;
    m_pBlockInfo[i].state.store(i < m_nBlockNum ? 0 : kBlockMissing, std::memory_order_relaxed);
  }
  // Keeps the blocks that both sizes have. Hash blocks start over as missing even with bKeep,
  // though the hash bytes of the common film blocks are copied. The fields go over one by one
  // because the atomics cannot be copied as a whole and pieces must go on pointing into the new
  // rows.
  if (bKeep && oldInfo) {
    const uint32_t common = std::min(oldNum, m_nBlockNum);
    for (uint32_t i = 0; i < common; ++i) {
      m_pBlockInfo[i].state.store(oldInfo[i].state.load(std::memory_order_relaxed), std::memory_order_relaxed);
      m_pBlockInfo[i].bad = oldInfo[i].bad;
      m_pBlockInfo[i].fame = oldInfo[i].fame;
      m_pBlockInfo[i].unverified = oldInfo[i].unverified;
      m_pBlockInfo[i].swarm = oldInfo[i].swarm;
      for (uint32_t p = 0; p < kPiecesPerBlock; ++p)
        m_pBlockInfo[i].pieces[p].store(oldInfo[i].pieces[p].load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
      for (int k = 0; k < 3; ++k) m_pBlockOrder[k][i] = oldOrder[k][i];
    }
    std::memcpy(m_pBlockHashes, oldHashes, size_t(common) * 20);
  }
  delete[] oldInfo;
  delete[] oldRows;
  delete[] oldHashes;
  for (auto* order : oldOrder) delete[] order;
  // The fames start over (or are the kept ones): the highest follows them.
  m_nMaxBlockFame = 0;
  for (uint32_t i = 0; i < m_nBlockNum; ++i) m_nMaxBlockFame = std::max(m_nMaxBlockFame, m_pBlockInfo[i].fame);
}

// Turns a block number into an index of m_pBlockInfo. With 100 film blocks, block 7 is at 7 and
// kHashBlockBase + 2 is at 102; a number that is neither kind, or a map without tables, gives -1.
int CFilmBlockMap::BlockIndex(uint32_t nBlock) const {
  if (!m_pBlockInfo) return -1;
  if (nBlock < m_nBlockNum) return int(nBlock);
  if (IsHashBlock(nBlock)) return int(m_nBlockNum + (nBlock - kHashBlockBase));
  return -1;
}

BLOCK_INFO* CFilmBlockMap::Info(uint32_t nBlock) const {
  const int idx = BlockIndex(nBlock);
  return idx < 0 ? nullptr : &m_pBlockInfo[idx];
}

uint32_t CFilmBlockMap::GetBlockSize(uint32_t nBlock) const {
  if (nBlock < m_nBlockNum) {
    if (nBlock + 1 < m_nBlockNum) return kBlockSize;
    // The last block takes the remainder: a size of 2 * kBlockSize + 10 makes 3 blocks, the last
    // of 10 bytes.
    return uint32_t(GetFileSize() - uint64_t(m_nBlockNum - 1) * kBlockSize);
  }
  if (IsHashBlock(nBlock)) {
    const uint32_t k = nBlock - kHashBlockBase;
    const uint64_t tableLen = uint64_t(m_nBlockNum) * 20;
    if (k + 1 < m_nHashBlockNum) return kBlockSize;
    // The last hash block ends where the table ends: with 100 film blocks and a single hash block
    // it is 2000 bytes.
    return uint32_t(tableLen - uint64_t(k) * kBlockSize);
  }
  return 0;
}

uint32_t CFilmBlockMap::GetNumPieces(uint32_t nBlock) const {
  return (GetBlockSize(nBlock) + kPieceSize - 1) / kPieceSize;
}

uint32_t CFilmBlockMap::GetPieceSize(uint32_t nBlock, uint32_t nPiece) const {
  const uint32_t size = GetBlockSize(nBlock);
  const uint32_t n = (size + kPieceSize - 1) / kPieceSize;
  // Also covers an unknown block, whose size 0 gives n = 0, so the subtraction below is reached
  // only for an existing piece.
  if (nPiece >= n) return 0;
  return nPiece + 1 < n ? kPieceSize : size - nPiece * kPieceSize;
}

// A film block's offset counts from the start of the film, a hash block's from the start of the
// hash table. The two ranges overlap, so the caller has to know which kind it asked about.
int64_t CFilmBlockMap::GetPieceOffset(uint32_t nBlock, uint32_t nPiece) const {
  if (nBlock < m_nBlockNum) return int64_t(nBlock) * kBlockSize + int64_t(nPiece) * kPieceSize;
  if (IsHashBlock(nBlock)) return int64_t(nBlock - kHashBlockBase) * kBlockSize + int64_t(nPiece) * kPieceSize;
  return -1;
}

uint32_t CFilmBlockMap::GetBlocksLeft() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_nBlockNum && m_pBlockInfo; ++i)
    if (m_pBlockInfo[i].state.load(std::memory_order_relaxed) != kBlockComplete) ++n;
  return n;
}

// An unknown block reports bad with state 0, while a hash block is never reported bad.
uint8_t CFilmBlockMap::GetBlockState(uint32_t nBlock, bool& bBad) const {
  const BLOCK_INFO* info = Info(nBlock);
  if (!info) {
    bBad = true;
    return 0;
  }
  bBad = nBlock < m_nBlockNum && info->bad;
  return info->state.load(std::memory_order_relaxed);
}

uint8_t CFilmBlockMap::GetBlockState(uint32_t nBlock) const {
  const BLOCK_INFO* info = Info(nBlock);
  return info ? info->state.load(std::memory_order_relaxed) : 0;
}

uint8_t CFilmBlockMap::GetPieceState(uint32_t nBlock, uint32_t nPiece) const {
  const BLOCK_INFO* info = Info(nBlock);
  if (!info || nPiece >= GetNumPieces(nBlock)) return 0;
  return info->pieces[nPiece].load(std::memory_order_relaxed);
}

bool CFilmBlockMap::IsBad(uint32_t nBlock) const {
  const BLOCK_INFO* info = Info(nBlock);
  return info && nBlock < m_nBlockNum && info->bad;
}

void CFilmBlockMap::SetBad(uint32_t nBlock, uint8_t nBad) {
  if (BLOCK_INFO* info = Info(nBlock); info && nBlock < m_nBlockNum) info->bad = nBad;
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
}

// Keeps two marks in step with the state: a complete film block is no longer bad, and a block that
// is not complete cannot stay unverified. CheckBlockInvariant relies on the second.
void CFilmBlockMap::StoreBlockState(BLOCK_INFO* info, uint32_t nBlock, uint8_t nState) {
  info->state.store(nState, std::memory_order_relaxed);
  if (nState == kBlockComplete && nBlock < m_nBlockNum) info->bad = 0;
  if (nState != kBlockComplete) info->unverified = 0;
}

// Changes the block's state and leaves its pieces alone. Before setting kBlockComplete here, all
// pieces must already be present, for instance through MarkPiecesPresent, or the block check
// fails.
void CFilmBlockMap::SetBlockState(uint32_t nBlock, uint8_t nState) {
  BLOCK_INFO* info = Info(nBlock);
  if (!info) return;
  StoreBlockState(info, nBlock, nState);
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
}

// Stores one piece's state and then pulls the block's state down to match. It does not raise the
// block to downloading or complete; NotePieceStored and the block setters do that.
void CFilmBlockMap::SetPieceState(uint32_t nBlock, uint32_t nPiece, uint8_t nState) {
  BLOCK_INFO* info = Info(nBlock);
  const uint32_t n = GetNumPieces(nBlock);
  if (!info || nPiece >= n) return;
  info->pieces[nPiece].store(nState, std::memory_order_relaxed);
  bool allMissing = true;
  for (uint32_t p = 0; p < n && allMissing; ++p)
    allMissing = info->pieces[p].load(std::memory_order_relaxed) == kPieceMissing;
  // With no piece left there are no bytes in the block from anyone, so the swarm mark goes too.
  if (allMissing) {
    info->state.store(kBlockMissing, std::memory_order_relaxed);
    info->swarm = 0;
  } else if (nState != kPiecePresent && info->state.load(std::memory_order_relaxed) == kBlockComplete)
    info->state.store(kBlockMissing, std::memory_order_relaxed);
  if (info->state.load(std::memory_order_relaxed) != kBlockComplete) info->unverified = 0;
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
}

void CFilmBlockMap::SetBlockAndPieceState(uint32_t nBlock, uint8_t nState) {
  BLOCK_INFO* info = Info(nBlock);
  if (!info) return;
  StoreBlockState(info, nBlock, nState);
  const uint32_t n = GetNumPieces(nBlock);
  // The block's state value is written into the pieces as it is, so it must have the same meaning
  // as a piece state. Rows past n are left alone, since CheckBlockInvariant wants them missing.
  for (uint32_t p = 0; p < n; ++p) info->pieces[p].store(nState, std::memory_order_relaxed);
  if (nState == kBlockMissing) info->swarm = 0;
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
}

// The first stored piece moves a missing block to downloading. The last one does not make it
// complete: that step is left to the caller, so a block can have all its pieces and still be
// downloading.
void CFilmBlockMap::NotePieceStored(uint32_t nBlock, uint32_t nPiece) {
  BLOCK_INFO* info = Info(nBlock);
  if (!info || nPiece >= GetNumPieces(nBlock)) return;
  info->pieces[nPiece].store(kPiecePresent, std::memory_order_relaxed);
  if (info->state.load(std::memory_order_relaxed) == kBlockMissing)
    info->state.store(kBlockDownloading, std::memory_order_relaxed);
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
}

void CFilmBlockMap::MarkPiecesPresent(uint32_t nBlock) {
  BLOCK_INFO* info = Info(nBlock);
  if (!info) return;
  const uint32_t n = GetNumPieces(nBlock);
  for (uint32_t p = 0; p < n; ++p) info->pieces[p].store(kPiecePresent, std::memory_order_relaxed);
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
}

// Puts a downloading block back to missing once none of its pieces has an outstanding request.
// Pieces already stored keep their present state, so NotePieceStored can take the block up again
// from there.
uint8_t CFilmBlockMap::CheckBlockState(uint32_t nBlock) {
  BLOCK_INFO* info = Info(nBlock);
  if (!info) return 0;
  if (info->state.load(std::memory_order_relaxed) == kBlockDownloading) {
    bool outstanding = false;
    for (uint32_t p = 0; p < kPiecesPerBlock && !outstanding; ++p) {
      uint32_t due;
      const uint32_t n = GetPieceRequestNum(nBlock, p, due);
      // Counts from 1 to 99 mean outstanding; a piece with 100 or more requests does not hold the
      // block in downloading.
      outstanding = n >= 1 && n <= 99;
    }
    if (!outstanding) info->state.store(kBlockMissing, std::memory_order_relaxed);
  }
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
  return info->state.load(std::memory_order_relaxed);
}

void CFilmBlockMap::MarkUnverified(uint32_t nBlock) {
  // Whoever sent its bytes in an earlier run is not known: the block counts as the swarm's.
  if (nBlock < m_nBlockNum && m_pBlockInfo && IsBlockCompleteState(nBlock)) {
    m_pBlockInfo[nBlock].unverified = 1;
    m_pBlockInfo[nBlock].swarm = 1;
  }
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
}

bool CFilmBlockMap::IsUnverified(uint32_t nBlock) const {
  return nBlock < m_nBlockNum && m_pBlockInfo && m_pBlockInfo[nBlock].unverified != 0 && IsBlockCompleteState(nBlock);
}

// Clears just this mark; the swarm mark that MarkUnverified set along with it stays.
void CFilmBlockMap::ClearUnverified(uint32_t nBlock) {
  if (nBlock < m_nBlockNum && m_pBlockInfo) m_pBlockInfo[nBlock].unverified = 0;
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
}

uint32_t CFilmBlockMap::GetUnverifiedCount() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_nBlockNum && m_pBlockInfo; ++i) n += IsUnverified(i) ? 1 : 0;
  return n;
}

// One piece is enough to mark the whole block. The mark lasts until NoteHttpSourceBlock clears it
// or the block's pieces all go back to missing.
void CFilmBlockMap::NoteSwarmPiece(uint32_t nBlock) {
  if (nBlock < m_nBlockNum && m_pBlockInfo) m_pBlockInfo[nBlock].swarm = 1;
}

void CFilmBlockMap::NoteHttpSourceBlock(uint32_t nBlock) {
  if (nBlock < m_nBlockNum && m_pBlockInfo) m_pBlockInfo[nBlock].swarm = 0;
}

bool CFilmBlockMap::IsSwarmTaken(uint32_t nBlock) const {
  return nBlock < m_nBlockNum && m_pBlockInfo && m_pBlockInfo[nBlock].swarm != 0;
}

uint32_t CFilmBlockMap::GetSwarmTakenCount() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_nBlockNum && m_pBlockInfo; ++i) n += m_pBlockInfo[i].swarm != 0 ? 1 : 0;
  return n;
}

// Returns true when a recheck may run now, and records the time in the same step, so a second call
// within dwPeriodMs gets false. Across the wrap, last = 0xFFFFFF00 and dwNow = 0x100 give a
// difference of 0x200, or 512 ms.
bool CFilmBlockMap::TakeRecheck(uint32_t nBlock, uint32_t dwNow, uint32_t dwPeriodMs) {
  if (nBlock >= m_nBlockNum || !m_pBlockInfo) return false;
  uint32_t& last = m_pBlockInfo[nBlock].dwLastRecheck;
  // The 32-bit tick wraps; the difference is taken modulo 2^32.
  if (last != 0 && dwNow - last < dwPeriodMs) return false;
  // A stored 0 means no recheck yet, so a tick of exactly 0 is kept as 1.
  last = dwNow ? dwNow : 1;
  return true;
}

// Looks at film blocks only; hash blocks still missing do not make it false.
bool CFilmBlockMap::AllBlocksComplete() const {
  if (!m_pBlockInfo) return false;
  for (uint32_t i = 0; i < m_nBlockNum; ++i)
    if (m_pBlockInfo[i].state.load(std::memory_order_relaxed) != kBlockComplete) return false;
  return true;
}

// Complete blocks count whole and downloading ones by their present pieces. Present pieces of a
// block in any other state, such as one CheckBlockState put back to missing, are not counted.
uint32_t CFilmBlockMap::GetDownloadPercentage(uint64_t& u64Have, bool bFileComplete) const {
  u64Have = 0;
  const uint64_t size = GetFileSize();
  if (!m_pBlockInfo || size == 0) return 0;
  if (bFileComplete) {
    u64Have = size;
    return 100;
  }
  for (uint32_t i = 0; i < m_nBlockNum; ++i) {
    const uint8_t st = m_pBlockInfo[i].state.load(std::memory_order_relaxed);
    if (st == kBlockComplete) {
      u64Have += kBlockSize;
    } else if (st == kBlockDownloading) {
      const uint32_t n = GetNumPieces(i);
      for (uint32_t p = 0; p < n; ++p)
        if (m_pBlockInfo[i].pieces[p].load(std::memory_order_relaxed) == kPiecePresent) u64Have += kPieceSize;
    }
  }
  // The last block and its last piece were added at full size though they may be shorter, so the
  // sum can pass the film's size.
  if (u64Have > size) u64Have = size;
  // The division rounds down: 999 of 1000 bytes give 99.
  return uint32_t(u64Have * 100 / size);
}

// Covers the first two film blocks, or the single one of a smaller film. A complete block counts
// all its pieces from its state, without reading the row.
void CFilmBlockMap::CountHeaderPieces(uint32_t& nPresent, uint32_t& nTotal, bool& bAllComplete) const {
  nPresent = nTotal = 0;
  bAllComplete = true;
  const uint32_t n = std::min<uint32_t>(2, m_nBlockNum);
  for (uint32_t b = 0; b < n; ++b) {
    const uint32_t pieces = GetNumPieces(b);
    nTotal += pieces;
    if (m_pBlockInfo[b].state.load(std::memory_order_relaxed) == kBlockComplete) {
      nPresent += pieces;
      continue;
    }
    bAllComplete = false;
    for (uint32_t p = 0; p < pieces; ++p)
      if (m_pBlockInfo[b].pieces[p].load(std::memory_order_relaxed) == kPiecePresent) ++nPresent;
  }
}

// Hashes the whole table, so the result means something only after the bytes of every hash block
// have been written.
bool CFilmBlockMap::TableMatches(const uint8_t infoHash[20]) const {
  CSHA1Wrapper sha;
  sha.Add(m_pBlockHashes, size_t(m_nBlockNum) * 20);
  sha.Finish();
  SHA1_V h;
  sha.GetHash(h);
  return std::memcmp(h, infoHash, 20) == 0;
}

bool CFilmBlockMap::WriteHashBlockBytes(uint32_t nBlock, uint32_t nOffset, const uint8_t* pData, uint32_t nLen) {
  if (!IsHashBlock(nBlock) || !m_pBlockHashes) return false;
  const uint64_t at = uint64_t(nBlock - kHashBlockBase) * kBlockSize + nOffset;
  const uint64_t tableLen = uint64_t(m_nBlockNum) * 20;
  // Comparing nLen with the room left avoids a sum that could overflow. In a table of 2000 bytes,
  // an offset of 1990 takes at most 10 bytes.
  if (at <= tableLen && nLen <= tableLen - at) std::memcpy(m_pBlockHashes + at, pData, nLen);
  return true;
}

bool CFilmBlockMap::ReadHashBlockBytes(uint32_t nBlock, uint32_t nOffset, uint8_t* pOut, uint32_t nLen) const {
  // For a number that is not a hash block this unsigned subtraction may wrap, but the value is not
  // used: the condition below tests IsHashBlock first.
  const uint64_t at = uint64_t(nBlock - kHashBlockBase) * kBlockSize + nOffset;
  const uint64_t tableLen = uint64_t(m_nBlockNum) * 20;
  if (!IsHashBlock(nBlock) || !IsHashTableOK() || at > tableLen || nLen > tableLen - at) return false;
  std::memcpy(pOut, m_pBlockHashes + at, nLen);
  return true;
}

// Checks a film block against its entry in the hash table; pData must hold GetBlockSize(nBlock)
// bytes. False is also the answer while the table is not ready, so it does not by itself prove the
// data wrong.
bool CFilmBlockMap::VerifyBlockData(uint32_t nBlock, const uint8_t* pData) const {
  if (!IsHashTableOK()) return false;
  // The table as a whole has been accepted by this point, so a hash block passes without its bytes
  // being read, even with a null pData.
  if (IsHashBlock(nBlock)) return true;
  if (nBlock >= m_nBlockNum || !pData) return false;
  CSHA1Wrapper sha;
  sha.Add(pData, GetBlockSize(nBlock));
  sha.Finish();
  SHA1_V h;
  sha.GetHash(h);
  // Entries lie in block order, 20 bytes each: the one of block 3 takes bytes 60 to 79.
  return std::memcmp(h, m_pBlockHashes + size_t(nBlock) * 20, 20) == 0;
}

// Raises the highest fame along with the block's own, but leaves the rarity order as it was until
// ReRankRarity runs.
void CFilmBlockMap::AddBlockFame(uint32_t nBlock) {
  if (nBlock >= m_nBlockNum || !m_pBlockInfo) return;
  const uint32_t fame = ++m_pBlockInfo[nBlock].fame;
  if (fame > m_nMaxBlockFame) m_nMaxBlockFame = fame;
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
}

void CFilmBlockMap::RemoveBlockFame(uint32_t nBlock) {
  // Stopping at fame 0 keeps the unsigned count from wrapping to a huge value.
  if (nBlock >= m_nBlockNum || !m_pBlockInfo || m_pBlockInfo[nBlock].fame == 0) return;
  // The highest fame can drop only if this block held it, so the scan over all blocks is skipped
  // otherwise. Fames 3, 3, 1 still have 3 as the highest after one of the 3s is lowered; 3, 1
  // become 2, 1 and need the new highest.
  const bool wasMax = m_pBlockInfo[nBlock].fame == m_nMaxBlockFame;
  --m_pBlockInfo[nBlock].fame;
  // Until the rescan the stored highest may be one too high. The block check allows that, as it
  // wants no fame above it; the exact comparison in CheckFameInvariant has to wait until the end.
  PORT_INVARIANT_RUN(CheckBlockInvariant(nBlock));
  if (!wasMax) return;
  m_nMaxBlockFame = 0;
  for (uint32_t i = 0; i < m_nBlockNum; ++i) m_nMaxBlockFame = std::max(m_nMaxBlockFame, m_pBlockInfo[i].fame);
  PORT_INVARIANT_RUN(CheckFameInvariant());
}

uint32_t CFilmBlockMap::GetBlockFame(uint32_t nBlock) const {
  return nBlock < m_nBlockNum && m_pBlockInfo ? m_pBlockInfo[nBlock].fame : 0;
}

// Sorts the blocks by fame, least first. The order is reset to block numbers before the stable
// sort, so equal fames come in ascending block order whatever the previous ranking was: fames 2,
// 0, 1, 0 give the order 1, 3, 2, 0.
void CFilmBlockMap::ReRankRarity() {
  if (!m_pBlockInfo || !m_pBlockOrder[1]) return;
  m_nMaxBlockFame = 0;
  for (uint32_t i = 0; i < m_nBlockNum; ++i) {
    m_nMaxBlockFame = std::max(m_nMaxBlockFame, m_pBlockInfo[i].fame);
    m_pBlockOrder[1][i] = i;
  }
  std::stable_sort(m_pBlockOrder[1], m_pBlockOrder[1] + m_nBlockNum,
                   [this](uint32_t a, uint32_t b) { return m_pBlockInfo[a].fame < m_pBlockInfo[b].fame; });
  PORT_INVARIANT_RUN(CheckFameInvariant());
  PORT_INVARIANT_RUN(CheckOrderInvariant());
}

// Gives the block to try at position i: by rarity for modes up to 2, in plain block order above
// that. The rarity is that of the last ReRankRarity, and an entry outside the film falls back to
// i.
uint32_t CFilmBlockMap::GetDownloadBlock(uint32_t i, int nDownloadMode) const {
  if (nDownloadMode > 2 || i >= m_nBlockNum || !m_pBlockOrder[1]) return i;
  const uint32_t b = m_pBlockOrder[1][i];
  return b < m_nBlockNum ? b : i;
}

// Adds the block once and keeps the list in the order blocks were first added; caching it again
// changes nothing.
void CFilmBlockMap::CacheBlock(uint32_t nBlock) {
  if (std::find(m_vecCachedBlocks.begin(), m_vecCachedBlocks.end(), nBlock) == m_vecCachedBlocks.end())
    m_vecCachedBlocks.push_back(nBlock);
  PORT_INVARIANT_RUN(CheckCachedInvariant());
}

void CFilmBlockMap::UnCacheBlock(uint32_t nBlock) {
  m_vecCachedBlocks.erase(std::remove(m_vecCachedBlocks.begin(), m_vecCachedBlocks.end(), nBlock),
                          m_vecCachedBlocks.end());
  PORT_INVARIANT_RUN(CheckCachedInvariant());
}

uint32_t CFilmBlockMap::AddPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t nQueued) {
  // Block number in the high 32 bits, piece in the low 32, so the map keeps the pieces of one
  // block apart from those of another.
  const uint64_t key = (uint64_t(nBlock) << 32) | nPiece;
  PIECE_REQUEST_INFO& r = m_mapPieceRequest[key];
  // The count stops at 255 instead of growing without limit.
  if (r.nCount < 255) ++r.nCount;
  // Due 200 ms later per queued request, so nQueued = 5 means one second from now. Each new
  // request replaces the piece's earlier due tick.
  r.dwDueTick = GetTickCount() + 200 * nQueued;
  PORT_INVARIANT_RUN(CheckRequestInvariant(key));
  return r.nCount;
}

// Takes one request off and returns how many remain. The entry is erased at 0, so a stored count
// is at least 1 and a piece without an entry has no requests.
uint32_t CFilmBlockMap::DelPieceRequestNum(uint32_t nBlock, uint32_t nPiece) {
  auto it = m_mapPieceRequest.find((uint64_t(nBlock) << 32) | nPiece);
  if (it == m_mapPieceRequest.end()) return 0;
  if (--it->second.nCount == 0) {
    m_mapPieceRequest.erase(it);
    return 0;
  }
  PORT_INVARIANT_RUN(CheckRequestInvariant(it->first));
  return it->second.nCount;
}

uint32_t CFilmBlockMap::GetPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t& dwDue) const {
  auto it = m_mapPieceRequest.find((uint64_t(nBlock) << 32) | nPiece);
  if (it == m_mapPieceRequest.end()) {
    dwDue = 0;
    return 0;
  }
  dwDue = it->second.dwDueTick;
  return it->second.nCount;
}

// ---------------------------------------------------------------- self-check

void CFilmBlockMap::CheckInvariant() const {
#ifdef VEXO_INVARIANTS
  // The tables are allocated and freed together, so their pointers must be all set or all null. Of
  // the three orders only the rarity one, index 1, is looked at.
  const bool tables = m_pBlockInfo != nullptr;
  PORT_INVARIANT(tables == (m_pPieceRows != nullptr) && tables == (m_pBlockHashes != nullptr) &&
                     tables == (m_pBlockOrder[1] != nullptr),
                 "tables: info %d, pieces %d, hashes %d, order %d", int(tables), int(m_pPieceRows != nullptr),
                 int(m_pBlockHashes != nullptr), int(m_pBlockOrder[1] != nullptr));
  if (!tables) {
    PORT_INVARIANT(m_mapPieceRequest.empty() && m_vecCachedBlocks.empty() && m_nMaxBlockFame == 0,
                   "no tables: %zu request counts, %zu blocks in progress, highest fame %u", m_mapPieceRequest.size(),
                   m_vecCachedBlocks.size(), m_nMaxBlockFame);
    return;
  }
  // The size is below 2^64 and kBlockSize above 1: the count cannot wrap.
  const uint64_t blocks = (GetFileSize() - 1) / kBlockSize + 1;
  // The same rounding and cap as in SetFileSize; a change to one has to be made in the other.
  PORT_INVARIANT(m_nBlockNum == (blocks > 0xFFFFFF ? 0xFFFFFF : blocks) && m_nHashBlockNum >= 1 &&
                     m_nHashBlockNum <= kMaxHashBlocks,
                 "size %llu: %u blocks, %u hash blocks", static_cast<unsigned long long>(GetFileSize()), m_nBlockNum,
                 m_nHashBlockNum);
  for (uint32_t i = 0; i < m_nBlockNum; ++i) CheckBlockInvariant(i);
  for (uint32_t k = 0; k < m_nHashBlockNum; ++k) CheckBlockInvariant(kHashBlockBase + k);
  CheckFameInvariant();
  CheckOrderInvariant();
  CheckCachedInvariant();
  for (const auto& r : m_mapPieceRequest) CheckRequestInvariant(r.first);
#endif
}

void CFilmBlockMap::CheckBlockInvariant([[maybe_unused]] uint32_t nBlock) const {
#ifdef VEXO_INVARIANTS
  const int idx = BlockIndex(nBlock);
  if (idx < 0) return;
  const BLOCK_INFO& b = m_pBlockInfo[idx];
  const bool hash = nBlock >= m_nBlockNum;
  const uint8_t st = b.state.load(std::memory_order_relaxed);
  const uint32_t n = GetNumPieces(nBlock);
  PORT_INVARIANT(b.pieces == m_pPieceRows + size_t(idx) * kPiecesPerBlock, "block %u: piece row of another block",
                 nBlock);
  // State 0 is the starting value SetFileSize gives film blocks, so it passes for them and not for
  // hash blocks.
  PORT_INVARIANT(st == kBlockMissing || st == kBlockDownloading || st == kBlockComplete || (st == 0 && !hash),
                 "block %u (of %u, %u hash): state %u", nBlock, m_nBlockNum, m_nHashBlockNum, st);
  PORT_INVARIANT(n >= 1 && n <= kPiecesPerBlock, "block %u: %u pieces", nBlock, n);
  uint32_t present = 0, requested = 0, missing = 0;
  for (uint32_t p = 0; p < kPiecesPerBlock; ++p) {
    const uint8_t ps = b.pieces[p].load(std::memory_order_relaxed);
    if (p >= n) {
      // A short last block uses only the start of its row; the rest must stay missing, so writers
      // have to stop at GetNumPieces.
      PORT_INVARIANT(ps == kPieceMissing, "block %u: piece %u past its %u pieces in state %u", nBlock, p, n, ps);
      continue;
    }
    PORT_INVARIANT(ps == kPieceMissing || ps == kPieceRequested || ps == kPiecePresent,
                   "block %u piece %u: state %u", nBlock, p, ps);
    present += ps == kPiecePresent;
    requested += ps == kPieceRequested;
    missing += ps == kPieceMissing;
  }
  // This holds one way only: a complete block has all its pieces, but a block with all its pieces
  // may still await completion.
  PORT_INVARIANT(st != kBlockComplete || present == n,
                 "block %u complete with %u of %u pieces present (%u requested, %u missing)", nBlock, present, n,
                 requested, missing);
  PORT_INVARIANT(!b.unverified || (!hash && st == kBlockComplete), "block %u: unverified mark in state %u", nBlock,
                 st);
  PORT_INVARIANT(!hash || (!b.bad && b.fame == 0), "hash block %u: bad %u, fame %u", nBlock, b.bad, b.fame);
  PORT_INVARIANT(b.fame <= m_nMaxBlockFame, "block %u: fame %u above the highest %u", nBlock, b.fame,
                 m_nMaxBlockFame);
#endif
}

void CFilmBlockMap::CheckFameInvariant() const {
#ifdef VEXO_INVARIANTS
  if (!m_pBlockInfo) return;
  uint32_t highest = 0, at = 0;
  for (uint32_t i = 0; i < m_nBlockNum; ++i)
    if (m_pBlockInfo[i].fame > highest) {
      highest = m_pBlockInfo[i].fame;
      at = i;
    }
  PORT_INVARIANT(m_nMaxBlockFame == highest, "highest fame %u, the fames' highest %u (block %u of %u)",
                 m_nMaxBlockFame, highest, at, m_nBlockNum);
#endif
}

void CFilmBlockMap::CheckOrderInvariant() const {
#ifdef VEXO_INVARIANTS
  if (!m_pBlockOrder[1]) return;
  std::vector<bool> seen(m_nBlockNum, false);
  for (uint32_t i = 0; i < m_nBlockNum; ++i) {
    const uint32_t b = m_pBlockOrder[1][i];
    // With m_nBlockNum entries, none outside the film and none repeated, every block appears
    // exactly once. The range is tested first, so seen is not indexed past its end.
    PORT_INVARIANT(b < m_nBlockNum && !seen[b], "rarity order entry %u: block %u (of %u) %s", i, b, m_nBlockNum,
                   b < m_nBlockNum ? "twice" : "outside the film");
    seen[b] = true;
  }
#endif
}

void CFilmBlockMap::CheckCachedInvariant() const {
#ifdef VEXO_INVARIANTS
  // Sorting a copy brings duplicates side by side and leaves the real list's order as it is.
  std::vector<uint32_t> v(m_vecCachedBlocks);
  std::sort(v.begin(), v.end());
  const auto dup = std::adjacent_find(v.begin(), v.end());
  // The choice of 0 avoids dereferencing the end iterator when there is no duplicate.
  PORT_INVARIANT(dup == v.end(), "block %u twice among %zu blocks in progress", dup == v.end() ? 0 : *dup, v.size());
  for (uint32_t b : v)
    PORT_INVARIANT(IsBlockNumber(b), "block %u in progress is not a block (%u, %u hash)", b, m_nBlockNum,
                   m_nHashBlockNum);
#endif
}

void CFilmBlockMap::CheckRequestInvariant([[maybe_unused]] uint64_t u64Key) const {
#ifdef VEXO_INVARIANTS
  const auto it = m_mapPieceRequest.find(u64Key);
  // A key without an entry is fine: it stands for a piece with no requests.
  if (it == m_mapPieceRequest.end()) return;
  const uint32_t block = uint32_t(u64Key >> 32), piece = uint32_t(u64Key);
  PORT_INVARIANT(it->second.nCount >= 1, "block %u piece %u: request count 0 kept", block, piece);
  PORT_INVARIANT(IsBlockNumber(block) && piece < GetNumPieces(block),
                 "request count %u for block %u piece %u outside the film (%u blocks, %u hash)", it->second.nCount,
                 block, piece, m_nBlockNum, m_nHashBlockNum);
#endif
}
