// A film's reader: position, read cache, buffering window and the cross-thread read.
#include "engine/session/FilmReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/EngineMessages.h"
#include "engine/session/FileSessionEnv.h"
#include "engine/session/FilmStorage.h"
#include "port/PortLog.h"

namespace {
constexpr uint32_t kBlockSize = CFilmBlockMap::kBlockSize;
constexpr uint32_t kPieceSize = CFilmBlockMap::kPieceSize;
}  // namespace

CFilmReader::~CFilmReader() { delete[] m_pReadCache; }

// The seek mark set here lets the next ReadFile that finds no data tell the film's thread where
// playing has moved.
int CFilmReader::SetFilePointer(uint64_t u64Position) {
  if (u64Position >= m_blocks.GetFileSize()) return 0;
  m_u64ReadPos = u64Position;
  m_bSeekPending = true;
  return 1;
}

// Position 270336 is block 1, piece 2 (262144 + 2 * 4096). With bCrc2Player set, a present piece
// is not enough and the whole block must be complete.
bool CFilmReader::PieceAvailable(uint64_t u64Pos) const {
  const uint32_t block = uint32_t(u64Pos / kBlockSize);
  if (block >= m_blocks.GetNumBlocks()) return false;
  const bool complete = m_blocks.IsBlockCompleteState(block);
  if (CFileSessionEnv::GetSettings(m_pCtx).bCrc2Player) return complete;
  return complete || m_blocks.IsPiecePresent(block, uint32_t((u64Pos % kBlockSize) / kPieceSize));
}

// Serves what it can from the cache and asks the film's thread for the remainder, so the result
// may be shorter than nLength. The read position moves by the bytes copied, here or in
// FillFromStorage.
int CFilmReader::ReadFile(unsigned char* pBuffer, int nLength, IFilmReaderHost& host) {
  if (nLength < 1 || !pBuffer) return 0;
  if (!host.IsHeaderReady()) return 0;
  const uint64_t pos = m_u64ReadPos;
  if (pos >= m_blocks.GetFileSize()) return 0;
  if (!PieceAvailable(pos)) {
    // The exchange takes the mark, so repeated reads at a place without data post one message per
    // seek, not one per call.
    if (m_bSeekPending.exchange(false)) host.PostToFilmThread(FSM_MSG_SET_PLAYING_POS, 0);
    return 0;
  }
  // The one-block cache (never for position 0, which always asks the film's thread).
  int copied = 0;
  if (m_pReadCache && pos != 0 && pos >= m_u64ReadCachePos && pos < m_u64ReadCachePos + m_nReadCacheLen) {
    const uint64_t avail = m_u64ReadCachePos + m_nReadCacheLen - pos;
    copied = int(std::min<uint64_t>(avail, uint64_t(nLength)));
    std::memcpy(pBuffer, m_pReadCache + (pos - m_u64ReadCachePos), size_t(copied));
    // Moved before the film's thread is asked, because FillFromStorage starts from m_u64ReadPos,
    // not from the request. With a cache ending at 262144, a read of 1000 bytes at 262000 copies
    // 144 here and requests 856 from 262144 on.
    m_u64ReadPos = pos + uint64_t(copied);
    if (copied == nLength) return copied;
    m_nReadCacheLen = 0;
  }
  // The rest goes to the film's thread; the reader waits for its answer, for the film's
  // teardown, or (a thread that has gone) for the give-up time.
  READ_REQUEST req{pBuffer + copied, nLength - copied, false};
  // The mutex is held from the post until the request is registered. Otherwise AnswerRead could
  // run first, find no matching request and leave this reader waiting until the give-up time.
  m_evRead.pLock();
  if (m_bTornDown || !host.PostToFilmThread(FSM_MSG_READ_FILE, reinterpret_cast<intptr_t>(&req))) {
    m_evRead.pUnLock();
    return copied;
  }
  m_pPendingRead = &req;
  m_evRead.pWaitFor(kReadGiveUpMs, [&] { return req.bDone || m_bTornDown.load(); });
  if (m_pPendingRead == &req) m_pPendingRead = nullptr;  // the film's thread will not touch it now
  // Without an answer nLength still holds the wanted length, so it counts only when bDone is set;
  // bytes already copied from the cache are returned either way.
  const int got = req.bDone ? req.nLength : 0;
  m_evRead.pUnLock();
  return copied + got;
}

// The request lives on the reader's stack, so its address is compared with the registered one
// before it is dereferenced. The fill runs under the mutex, which keeps a reader whose wait has
// timed out from returning while its buffer is being written.
void CFilmReader::AnswerRead(intptr_t wParam, const std::function<void(unsigned char*, int&)>& fill) {
  m_evRead.pLock();
  READ_REQUEST* req = reinterpret_cast<READ_REQUEST*>(wParam);
  if (req && m_pPendingRead == req) {  // else its reader has gone: nothing is written
    int len = req->nLength;
    if (m_bTornDown) len = 0;
    else fill(req->pBuffer, len);
    req->nLength = len;
    req->bDone = true;
    m_pPendingRead = nullptr;
    m_evRead.SetEvent();
  }
  m_evRead.pUnLock();
}

void CFilmReader::FillFromStorage(unsigned char* pBuffer, int& nLength, CFilmStorage& storage) {
  const int wanted = nLength;
  // Zero until bytes are really copied, so every early return below answers with an empty read.
  nLength = 0;
  if (!m_pReadCache) {
    m_pReadCache = new (std::nothrow) uint8_t[kBlockSize + 8];
    if (!m_pReadCache) return;
  }
  const uint64_t pos = m_u64ReadPos;
  if (pos >= m_blocks.GetFileSize()) return;
  const uint32_t block = uint32_t(pos / kBlockSize);
  const uint32_t piece = uint32_t((pos % kBlockSize) / kPieceSize);
  int got = 0;
  if (!storage.ReadPieceAlign(block, piece, m_blocks.GetNumPieces(block) - piece, m_pReadCache, got)) return;
  // The cache starts at the piece boundary, not at the position. Position 300000 lies in block 1,
  // piece 9, so the cache begins at 299008 and the copy starts 992 bytes into it.
  m_u64ReadCachePos = uint64_t(block) * kBlockSize + uint64_t(piece) * kPieceSize;
  m_nReadCacheLen = uint32_t(got);
  const uint64_t end = m_u64ReadCachePos + m_nReadCacheLen;
  if (pos >= end) return;
  const int n = int(std::min<uint64_t>(uint64_t(wanted), end - pos));
  std::memcpy(pBuffer, m_pReadCache + (pos - m_u64ReadCachePos), size_t(n));
  m_u64ReadPos = pos + uint64_t(n);
  nLength = n;
  // Only logs; the bytes are delivered whatever the first four are.
  if (pos == 0 && n >= 4 &&
      !(m_pReadCache[0] == 0x1A && m_pReadCache[1] == 0x45 && m_pReadCache[2] == 0xDF && m_pReadCache[3] == 0xA3))
    port::Logf(port::kLogInfo, "if input file is mkv header error \n");
}

void CFilmReader::TearDown() {
  m_evRead.pLock();
  // Set under the mutex and before the wake, so a woken reader finds its wait condition true and a
  // later ReadFile sees the flag before it posts.
  m_bTornDown = true;
  m_pPendingRead = nullptr;
  m_evRead.ResetEvent();  // every waiting reader wakes and sees the film gone
  m_evRead.pUnLock();
}

void CFilmReader::SetBufferingPointer(uint64_t u64Position, int nLength) {
  // One reading of the size serves the whole window: the film's thread may set it (and the
  // block count with it) while the film opens.
  const uint64_t size = m_blocks.GetFileSize();
  if (u64Position >= size || nLength <= 0) return;
  m_nBufferingPercent = 0;
  uint64_t len = uint64_t(nLength);
  // Clamped by subtraction, which cannot overflow as the position is below the size.
  if (len > size - u64Position) len = size - u64Position;
  const uint32_t startBlock = uint32_t(u64Position / kBlockSize);
  uint32_t lastBlock = uint32_t((u64Position + len) / kBlockSize);
  const uint32_t finalBlock = uint32_t((size - 1) / kBlockSize);
  // A window ending exactly on the file's last block boundary would name one block too many: with
  // size 524288 the end divides to 2, while the last block is 1.
  if (lastBlock > finalBlock) lastBlock = finalBlock;
  m_nBufStartPiece = uint32_t((u64Position % kBlockSize) / kPieceSize);
  // Rounded up to whole pieces: 10000 bytes from position 258048 make 3 pieces, spread over blocks
  // 0 and 1.
  m_nBufPieceCount = uint32_t((len + kPieceSize - 1) / kPieceSize);
  m_nBufBlockCount = lastBlock - startBlock + 1;
  m_nBufStartBlock = startBlock;
}

// Recounts the window from its first piece instead of adding one, so a piece reported twice does
// not count twice. With 2 of 3 pieces present the percent is 66, rounded down.
void CFilmReader::UpdateBufferingPercent(uint32_t nBlock) {
  const uint32_t start = m_nBufStartBlock, count = m_nBufBlockCount, pieces = m_nBufPieceCount;
  if (pieces == 0 || nBlock < start || nBlock >= start + count) return;
  uint32_t present = 0, seen = 0;
  for (uint32_t b = start; b < start + count && b < m_blocks.GetNumBlocks() && seen < pieces; ++b) {
    const uint32_t n = m_blocks.GetNumPieces(b);
    for (uint32_t p = b == start ? m_nBufStartPiece.load() : 0; p < n && seen < pieces; ++p, ++seen)
      if (m_blocks.IsPiecePresent(b, p)) ++present;
  }
  const int percent = int(uint64_t(present) * 100 / pieces);
  m_nBufferingPercent = percent;
  if (percent >= 100) m_nBufStartBlock = 0;
}
