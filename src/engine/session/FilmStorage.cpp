// A film's storage: data file, index part, waiting pieces, peer block cache, progress file.
#include "engine/session/FilmStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/CRC32.h"
#include "crypto/ZrIdea.h"
#include "engine/session/FileSessionEnv.h"
#include "engine/session/MyFileDataIO.h"
#include "port/Buffer.h"
#include "port/PortFile.h"
#include "port/PortLog.h"
#include "port/PortTick.h"

namespace {

constexpr uint32_t kBlockSize = CFilmBlockMap::kBlockSize;
constexpr uint32_t kPieceSize = CFilmBlockMap::kPieceSize;
constexpr uint32_t kPiecesPerBlock = CFilmBlockMap::kPiecesPerBlock;

bool FileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

}  // namespace

CFilmStorage::~CFilmStorage() {
  Release();
  if (m_nSpareFd >= 0) ::close(m_nSpareFd);
  delete[] m_pBlockBuf;
  m_file.Close();
  m_fileIndexPart.Close();
}

void CFilmStorage::CipherBlock(uint8_t* pData, uint32_t nLen, bool bEncode) const {
  CZrIdea idea;
  idea.SetDefaultKey();
  if (bEncode) idea.Idea_Encrypto(pData, int(nLen));
  else idea.Idea_Decrypto(pData, int(nLen));
}

bool CFilmStorage::IndexPartRoutes(uint64_t u64Offset) const {
  return m_bUseIndexPart && m_fileIndexPart.IsValid() && m_u64IndexOffset && GetIndexBlock() != 0 &&
         u64Offset / kBlockSize >= GetIndexBlock();
}

bool CFilmStorage::OpenFiles(int nDownloadMode, IMemFileListener* pListener) {
  const uint64_t size = m_blocks.GetFileSize();
  // Extension, enciphered start, index-part candidate.
  const size_t slash = m_strSavePath.rfind('/');
  const std::string name = slash == std::string::npos ? m_strSavePath : m_strSavePath.substr(slash + 1);
  std::string ext;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) ext = name.substr(dot);
  if (ext == ".bvenc") {
    m_bEncFilm = true;
    const size_t prev = dot ? name.rfind('.', dot - 1) : std::string::npos;
    ext = prev == std::string::npos ? std::string() : name.substr(prev, dot - prev);
  }
  const bool candidate =
      nDownloadMode > 2 && size > 20971520 &&
      (ext == ".wmv" || ext == ".asx" || ext == ".asf" || ext == ".rm" || ext == ".rmvb" || ext == ".mkv");
  // Paths, geometry, work buffer.
  m_strRecPath = m_strSavePath + ".zrrec";
  m_strIndexPartPath = m_strSavePath + ".inpart";
  m_blocks.SetFileSize(size, false);
  if (!m_pBlockBuf) m_pBlockBuf = new uint8_t[kBlockSize + 8];
  // Too little room on the cache folder's file system: keep the film in memory. The bytes the
  // data file already holds need no new room.
  if (!m_bMemFile) {
    struct stat st;
    const uint64_t have = stat(m_strSavePath.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    const uint64_t need = (size > have ? size - have : 0) + kSpareDiskBytes;
    if (CFileSessionEnv::GetFreeSpace(m_strSavePath.c_str()) < need) {
      // A read-only folder reads as full: the log names which it is.
      const size_t cut = m_strSavePath.rfind('/');
      const std::string dir = cut == std::string::npos ? "." : m_strSavePath.substr(0, cut ? cut : 1);
      if (access(dir.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
        fprintf(stderr, "film %s: its cache folder %s cannot be written (%s), kept in memory\n", m_strHashText.c_str(),
                dir.c_str(), strerror(errno));
      else  // the film's status says it to the application, which names the sizes
        port::Logf(port::kLogInfo, "film %s: too little free space, kept in memory\n", m_strHashText.c_str());
      m_bMemFile = true;
    }
  }
  // Index part.
  if (candidate) {
    if (m_bMemFile) {
      m_fileIndexPart.SetMemFileListner(pListener);
      m_fileIndexPart.UseMemFile(kBlockSize, 32);
    } else {
      if (m_fileIndexPart.Open(m_strIndexPartPath.c_str(), false, true, false) != 0) return false;
    }
  }
  m_bUseIndexPart = candidate;
  // Data file.
  if (m_bMemFile) {
    m_file.SetMemFileListner(pListener);
    m_file.UseMemFile(kBlockSize, 64);
  } else {
    if (m_file.Open(m_strSavePath.c_str(), false, true, false) != 0) return false;
    // The writer thread writes the files by position: the stream keeps no bytes of its own,
    // so a read after a write never sees an old buffer.
    m_file.SetNoBuffer();
    if (m_fileIndexPart.IsValid() && !m_fileIndexPart.IsMemMode()) m_fileIndexPart.SetNoBuffer();
    m_bAsyncWrites = true;
  }
  return true;
}

void CFilmStorage::NoteEncipheredBlocksOnDisk() {
  for (uint32_t n = 0; n < 8; ++n)
    m_bEncBlockOnDisk[n] = m_bEncFilm && n < m_blocks.GetNumBlocks() && m_blocks.IsBlockCompleteState(n);
}

void CFilmStorage::SetIndexOffset(uint64_t u64Offset, bool bMoveStored) {
  const uint32_t blocks = m_blocks.GetNumBlocks();
  const bool wasRouting = IndexPartRoutes(uint64_t(blocks ? blocks - 1 : 0) * kBlockSize);
  m_u64IndexOffset = u64Offset >= m_blocks.GetFileSize() ? 0 : u64Offset;
  // Blocks that reached the data file before the index was known move to the index part,
  // where every later read of them goes.
  if (bMoveStored && !wasRouting && IndexPartRoutes(uint64_t(GetIndexBlock()) * kBlockSize)) MoveBlocksToIndexPart();
}

// ---- writing ----------------------------------------------------------------------------------

int CFilmStorage::WritePiece(const uint8_t* pData, uint32_t nBlock, uint32_t nOffsetInBlock, uint32_t nLen) {
  if (!pData || nLen == 0 || nLen > kPieceSize) return 0;
  if (m_blocks.IsHashBlock(nBlock)) return m_blocks.WriteHashBlockBytes(nBlock, nOffsetInBlock, pData, nLen) ? 1 : 0;
  if (!m_blocks.IsBlockNumber(nBlock) || nOffsetInBlock >= m_blocks.GetBlockSize(nBlock)) return 0;
  if (m_blocks.IsBlockCompleteState(nBlock) && !m_blocks.IsBad(nBlock)) return 0;
  CBuffer* buf = CBuffer::GetNewBuffer(kPieceSize, true);
  if (!buf) return 0;
  const uint64_t offset = uint64_t(nBlock) * kBlockSize + nOffsetInBlock;
  buf->WriteData(pData, int(nLen), offset, kBlockSize);
  auto it = std::upper_bound(m_vecPieceBuffers.begin(), m_vecPieceBuffers.end(), offset,
                             [](uint64_t off, const CBuffer* b) { return off < b->GetOffset(); });
  m_vecPieceBuffers.insert(it, buf);
  return 1;
}

bool CFilmStorage::WriteData2File(const uint8_t* pData, uint32_t nLen, uint64_t u64Offset, bool bMayUseIndexPart) {
  CVODFile* file = &m_file;
  uint64_t at = u64Offset;
  if (bMayUseIndexPart && IndexPartRoutes(u64Offset)) {
    file = &m_fileIndexPart;
    at = u64Offset - uint64_t(GetIndexBlock()) * kBlockSize;
  }
  if (m_bAsyncWrites && !file->IsMemMode() && file->IsValid() &&
      m_writer.Queue(file->GetFd(), at, u64Offset, uint32_t(u64Offset / kBlockSize), pData, nLen))
    return true;
  if (!file->IsValid() || file->Seek(int64_t(at), SEEK_SET) != 0) return false;
  return file->Write(pData, nLen) == nLen;
}

uint32_t CFilmStorage::ReadDataFromFile(uint8_t* pBuffer, uint32_t nLen, uint64_t u64Offset) {
  CVODFile* file = &m_file;
  uint64_t at = u64Offset;
  if (u64Offset != 0 && IndexPartRoutes(u64Offset)) {
    file = &m_fileIndexPart;
    at = u64Offset - uint64_t(GetIndexBlock()) * kBlockSize;
  }
  uint32_t got = 0;
  if (file->IsValid() && file->Seek(int64_t(at), SEEK_SET) == 0) got = uint32_t(file->Read(pBuffer, nLen));
  // Bytes still on their way to the file are read from the writer's runs.
  if (m_writer.HasRuns()) got = m_writer.Overlay(pBuffer, u64Offset, nLen, got);
  return got;
}

bool CFilmStorage::CollectWrites() {
  CFilmWriter::Outcome done;
  m_writer.Reap(done);
  for (const auto& f : done.failed) {
    errno = f.second;
    NoteWriteFailure("writing block", f.first, BlockFilePath(f.first));
    if (m_blocks.IsBlockNumber(f.first)) m_blocks.SetBlockAndPieceState(f.first, CFilmBlockMap::kBlockMissing);
  }
  return done.failed.empty();
}

bool CFilmStorage::FinishWrites() {
  m_writer.Drain();
  return CollectWrites();
}

void CFilmStorage::MoveBlocksToIndexPart() {
  if (!m_pBlockBuf) return;
  FinishWrites();  // the data file holds every block read below
  for (uint32_t b = GetIndexBlock(); b < m_blocks.GetNumBlocks(); ++b) {
    bool any = m_blocks.IsBlockCompleteState(b);
    for (uint32_t p = 0; p < m_blocks.GetNumPieces(b) && !any; ++p) any = m_blocks.IsPiecePresent(b, p);
    if (!any) continue;
    const uint32_t size = m_blocks.GetBlockSize(b);
    const uint64_t off = uint64_t(b) * kBlockSize;
    if (m_file.Seek(int64_t(off), SEEK_SET) != 0) continue;
    const size_t got = m_file.Read(m_pBlockBuf, size);
    if (got == 0) continue;
    if (!WriteData2File(m_pBlockBuf, uint32_t(got), off, true))
      m_blocks.SetBlockAndPieceState(b, CFilmBlockMap::kBlockMissing);
  }
}

bool CFilmStorage::WritePendingPieces(bool bWait) {
  std::vector<uint32_t> written;
  bool allOk = true;
  m_nUnflushedBlocks = 0;
  while (!m_vecPieceBuffers.empty()) {
    const uint32_t block = uint32_t(m_vecPieceBuffers.front()->GetOffset() / kBlockSize);
    const uint64_t start = uint64_t(block) * kBlockSize;
    size_t n = 0;
    while (n < m_vecPieceBuffers.size() && m_vecPieceBuffers[n]->GetOffset() / kBlockSize == block) ++n;
    bool failed = false;
    const uint32_t blockSize = m_blocks.GetBlockSize(block);
    if (n == m_blocks.GetNumPieces(block) && m_pBlockBuf) {
      for (size_t i = 0; i < n; ++i) {
        CBuffer* b = m_vecPieceBuffers[i];
        const uint64_t at = b->GetOffset() - start;
        std::memcpy(m_pBlockBuf + at, b->GetBuffer(), std::min<uint64_t>(uint64_t(b->GetDataLen()), blockSize - at));
      }
      if (IsBlockEnciphered(block)) {
        CipherBlock(m_pBlockBuf, blockSize, true);
        m_bEncBlockOnDisk[block] = true;
      }
      failed = !WriteData2File(m_pBlockBuf, blockSize, start, true);
    } else {
      // Pieces that follow one another go as one run.
      for (size_t i = 0; i < n && !failed;) {
        const uint64_t runStart = m_vecPieceBuffers[i]->GetOffset();
        uint64_t runEnd = runStart;
        size_t j = i;
        while (j < n && m_vecPieceBuffers[j]->GetOffset() == runEnd && runEnd - runStart < kBlockSize) {
          runEnd += uint64_t(m_vecPieceBuffers[j]->GetDataLen());
          ++j;
        }
        if (j == i + 1 || !m_pBlockBuf || runEnd - runStart > kBlockSize) {
          CBuffer* b = m_vecPieceBuffers[i];
          if (!WriteData2File(b->GetBuffer(), uint32_t(b->GetDataLen()), b->GetOffset(), true)) failed = true;
          ++i;
          continue;
        }
        for (size_t k = i; k < j; ++k)
          std::memcpy(m_pBlockBuf + (m_vecPieceBuffers[k]->GetOffset() - runStart), m_vecPieceBuffers[k]->GetBuffer(),
                      size_t(m_vecPieceBuffers[k]->GetDataLen()));
        if (!WriteData2File(m_pBlockBuf, uint32_t(runEnd - runStart), runStart, true)) failed = true;
        i = j;
      }
      // The whole block is read back from storage, so its earlier runs land first.
      if (!failed && IsBlockEnciphered(block) && m_pBlockBuf && m_blocks.IsBlockCompleteState(block) &&
          FinishWrites() && ReadBlockFromStorage(block, m_pBlockBuf)) {
        CipherBlock(m_pBlockBuf, blockSize, true);
        failed = !WriteData2File(m_pBlockBuf, blockSize, start, true);
        if (!failed) m_bEncBlockOnDisk[block] = true;
      }
    }
    for (size_t i = 0; i < n; ++i) m_vecPieceBuffers[i]->Release();
    m_vecPieceBuffers.erase(m_vecPieceBuffers.begin(), m_vecPieceBuffers.begin() + long(n));
    if (failed) {
      NoteWriteFailure("writing block", block, BlockFilePath(block));
      m_blocks.SetBlockAndPieceState(block, CFilmBlockMap::kBlockMissing);
      allOk = false;
    } else {
      written.push_back(block);
    }
  }
  // Bytes still in the stream's buffer reach the system here; what it refuses is lost, so the
  // blocks of this batch are fetched again.
  const bool dataFlushed = written.empty() || m_file.Flush();
  if (!written.empty() && (!dataFlushed || !m_fileIndexPart.Flush())) {
    NoteWriteFailure("flushing blocks from", written.front(), dataFlushed ? m_strIndexPartPath : m_strSavePath);
    for (uint32_t b : written) m_blocks.SetBlockAndPieceState(b, CFilmBlockMap::kBlockMissing);
    allOk = false;
  }
  // The writer's runs: all of them when asked to wait, else those it has finished.
  if (!(bWait ? FinishWrites() : CollectWrites())) allOk = false;
  return allOk && !m_bWriteFailed;
}

void CFilmStorage::NoteWriteFailure(const char* pWhat, uint32_t nBlock, const std::string& strFile) {
  const int err = errno;
  if (!m_bWriteFailed) {
    fprintf(stderr, "film %s: %s %u failed (%s: %s)\n", m_strHashText.c_str(), pWhat, nBlock, strFile.c_str(),
            err ? std::strerror(err) : "short write");
    std::lock_guard<std::mutex> g(m_failedFileLock);
    m_strFailedFile = strFile;
    m_bFailedFileIsProgress = strFile == m_strRecPath;
  }
  m_bWriteFailed = true;
}

std::string CFilmStorage::GetFailedFile(bool* pProgressFile) const {
  std::lock_guard<std::mutex> g(m_failedFileLock);
  if (pProgressFile) *pProgressFile = m_bFailedFileIsProgress;
  return m_strFailedFile;
}

const std::string& CFilmStorage::BlockFilePath(uint32_t nBlock) const {
  return IndexPartRoutes(uint64_t(nBlock) * kBlockSize) ? m_strIndexPartPath : m_strSavePath;
}

void CFilmStorage::DropBlockBuffers(uint32_t nBlock) {
  const uint64_t start = uint64_t(nBlock) * kBlockSize;
  const uint64_t end = start + kBlockSize;
  auto it = m_vecPieceBuffers.begin();
  while (it != m_vecPieceBuffers.end()) {
    if ((*it)->GetOffset() >= start && (*it)->GetOffset() < end) {
      (*it)->Release();
      it = m_vecPieceBuffers.erase(it);
    } else {
      ++it;
    }
  }
}

bool CFilmStorage::IsFlushDue(uint32_t nBlock, uint32_t nPlayBlock, uint32_t nCompleteFromPlay) {
  if (m_nUnflushedBlocks == 0) return false;
  if (nBlock < nPlayBlock || nBlock > nPlayBlock + 7) {
    const uint32_t threshold = nCompleteFromPlay < 21 ? m_nFlushThreshold : 17;
    if (m_nUnflushedBlocks < threshold) return false;
    if (nCompleteFromPlay < 21) m_nFlushThreshold = 4;
  }
  return true;
}

void CFilmStorage::CombineIndexPartFile() {
  if (!m_bUseIndexPart || !m_fileIndexPart.IsValid() || !m_u64IndexOffset || !m_pBlockBuf) return;
  FinishWrites();  // both files hold every block before the join
  if (GetIndexBlock() != 0) {
    for (uint32_t b = GetIndexBlock(); b < m_blocks.GetNumBlocks(); ++b) {
      const uint32_t size = m_blocks.GetBlockSize(b);
      const uint64_t off = uint64_t(b) * kBlockSize;
      if (ReadDataFromFile(m_pBlockBuf, size, off) != size) continue;
      if (m_file.Seek(int64_t(off), SEEK_SET) != 0 || m_file.Write(m_pBlockBuf, size) != size) {
        // The index part stays: it still holds the blocks the data file could not take.
        NoteWriteFailure("joining the index part at block", b, m_strSavePath);
        return;
      }
    }
    if (!m_file.Flush()) {
      NoteWriteFailure("joining the index part at block", GetIndexBlock(), m_strSavePath);
      return;
    }
  }
  m_bUseIndexPart = false;
  m_fileIndexPart.Close();
  unlink(m_strIndexPartPath.c_str());
}

// ---- reading ----------------------------------------------------------------------------------

bool CFilmStorage::ReadBlockFromStorage(uint32_t nBlock, uint8_t* pOut) {
  const uint32_t size = m_blocks.GetBlockSize(nBlock);
  return size && ReadDataFromFile(pOut, size, uint64_t(nBlock) * kBlockSize) == size;
}

// Lays the block's waiting buffers over its stored bytes; bFromStorageOnly tells that no
// buffer was found and the whole block came from storage.
bool CFilmStorage::AssembleBlock(uint32_t nBlock, uint8_t* pOut, bool& bFromStorageOnly) {
  const uint64_t start = uint64_t(nBlock) * kBlockSize;
  const uint32_t size = m_blocks.GetBlockSize(nBlock);
  const uint64_t end = start + size;
  std::vector<CBuffer*> mine;
  for (CBuffer* b : m_vecPieceBuffers)
    if (b->GetOffset() >= start && b->GetOffset() < end) mine.push_back(b);
  bFromStorageOnly = mine.empty();
  const uint32_t pieces = m_blocks.GetNumPieces(nBlock);
  uint32_t stored = 0;
  if (mine.size() < pieces) {
    // Pieces written earlier lie in storage; the block's tail may not be there yet when its
    // last pieces still wait in memory, so a short read is fine if they cover it.
    stored = ReadDataFromFile(pOut, size, start);
    if (bFromStorageOnly && stored != size) return false;
  }
  std::vector<bool> covered(pieces, false);
  for (uint32_t p = 0; p < pieces; ++p)
    covered[p] = uint64_t(p) * kPieceSize + m_blocks.GetPieceSize(nBlock, p) <= stored;
  for (CBuffer* b : mine) {
    const uint64_t at = b->GetOffset() - start;
    const uint32_t n = uint32_t(std::min<uint64_t>(uint64_t(b->GetDataLen()), end - b->GetOffset()));
    std::memcpy(pOut + at, b->GetBuffer(), n);
    if (at % kPieceSize == 0 && n >= m_blocks.GetPieceSize(nBlock, uint32_t(at / kPieceSize)))
      covered[at / kPieceSize] = true;
  }
  // The read above knows the bytes up to the file's end and the writer's runs that follow on
  // from there. Pieces handed to the writer past a gap that only waiting buffers fill (pieces
  // that came out of order, still on their way to the file) are read from their runs one by one.
  if (!bFromStorageOnly)
    for (uint32_t p = 0; p < pieces; ++p) {
      if (covered[p]) continue;
      const uint32_t at = p * kPieceSize, len = m_blocks.GetPieceSize(nBlock, p);
      covered[p] = ReadDataFromFile(pOut + at, len, start + at) == len;
    }
  return std::all_of(covered.begin(), covered.end(), [](bool c) { return c; });
}

bool CFilmStorage::VerifyStoredBlock(uint32_t nBlock) {
  m_nLastChecked = -1;
  if (!m_blocks.IsHashTableOK() || m_blocks.IsHashBlock(nBlock)) return true;
  if (nBlock >= m_blocks.GetNumBlocks() || !m_pBlockBuf) return false;
  bool fromStorage = false;
  if (!AssembleBlock(nBlock, m_pBlockBuf, fromStorage)) return false;
  m_nLastChecked = nBlock;
  const bool enciphered = fromStorage && IsBlockEnciphered(nBlock) && m_bEncBlockOnDisk[nBlock];
  if (enciphered) CipherBlock(m_pBlockBuf, m_blocks.GetBlockSize(nBlock), false);
  const bool ok = m_blocks.VerifyBlockData(nBlock, m_pBlockBuf);
  if (!ok && enciphered) m_bEncBlockOnDisk[nBlock] = false;
  if (ok) m_blocks.ClearUnverified(nBlock);
  return ok;
}

bool CFilmStorage::ReadPieceAlign(uint32_t nBlock, uint32_t nPiece, uint32_t nMaxPieces, uint8_t* pBuffer, int& nGot) {
  nGot = 0;
  const bool crc2player = CFileSessionEnv::GetSettings(m_pCtx).bCrc2Player;
  if (nBlock >= m_blocks.GetNumBlocks() || !pBuffer || !m_pBlockBuf || nMaxPieces == 0) return false;
  const bool complete = m_blocks.IsBlockCompleteState(nBlock);
  if (crc2player && !complete) return false;
  // A block taken from the progress file is read only once it passed its check.
  if (m_blocks.IsUnverified(nBlock)) return false;
  if (nPiece >= m_blocks.GetNumPieces(nBlock)) return false;
  if (complete) m_blocks.MarkPiecesPresent(nBlock);
  if (!m_blocks.IsPiecePresent(nBlock, nPiece)) return false;
  // The run ends at the film's end, so the short last piece is readable too.
  const uint64_t start = uint64_t(nBlock) * kBlockSize + uint64_t(nPiece) * kPieceSize;
  uint64_t end = start + uint64_t(nMaxPieces) * kPieceSize;
  if (end > m_blocks.GetFileSize()) end = m_blocks.GetFileSize();
  if (end - start > kBlockSize) end = start + kBlockSize;  // the work buffer holds one block

  auto present = [&](uint32_t b, uint32_t p) {
    if (b >= m_blocks.GetNumBlocks() || m_blocks.IsUnverified(b)) return false;
    const bool c = m_blocks.IsBlockCompleteState(b);
    if (crc2player && !c) return false;
    return c || m_blocks.IsPiecePresent(b, p);
  };
  bool buffered = false;
  for (CBuffer* b : m_vecPieceBuffers)
    if (b->GetOffset() >= start && b->GetOffset() < end) {
      buffered = true;
      break;
    }
  const bool enc = IsBlockEnciphered(nBlock) && m_bEncBlockOnDisk[nBlock];
  if (!buffered && (!enc || (nPiece == 0 && nMaxPieces >= kPiecesPerBlock))) {
    uint64_t pos = start;
    while (pos < end && present(uint32_t(pos / kBlockSize), uint32_t((pos % kBlockSize) / kPieceSize)))
      pos = std::min<uint64_t>((pos / kPieceSize + 1) * kPieceSize, end);
    const uint32_t want = uint32_t(pos - start);
    if (want == 0) return false;
    // Straight into the caller's buffer: an enciphered block is read whole, which the run
    // (the block from its first piece) spans.
    const uint32_t got = ReadDataFromFile(pBuffer, enc ? m_blocks.GetBlockSize(nBlock) : want, start);
    if (enc) {
      if (got != m_blocks.GetBlockSize(nBlock)) return false;
      CipherBlock(pBuffer, got, false);
    }
    nGot = int(std::min(got, want));
    return nGot > 0;
  }
  // Piece by piece: waiting buffers, the deciphered block, or storage.
  bool deciphered = false;
  for (uint64_t pos = start; pos < end;) {
    const uint32_t b = uint32_t(pos / kBlockSize), p = uint32_t((pos % kBlockSize) / kPieceSize);
    if (!present(b, p)) break;
    const uint32_t len = uint32_t(std::min<uint64_t>(m_blocks.GetPieceSize(b, p), end - pos));
    const CBuffer* from = nullptr;
    for (CBuffer* buf : m_vecPieceBuffers)
      if (buf->GetOffset() == pos) {
        from = buf;
        break;
      }
    uint8_t* out = pBuffer + (pos - start);
    if (from) {
      std::memcpy(out, from->GetBuffer(), len);
    } else if (IsBlockEnciphered(b) && m_bEncBlockOnDisk[b]) {
      if (!deciphered) {
        if (!ReadBlockFromStorage(b, m_pBlockBuf)) break;
        CipherBlock(m_pBlockBuf, m_blocks.GetBlockSize(b), false);
        deciphered = true;
      }
      std::memcpy(out, m_pBlockBuf + (pos % kBlockSize), len);
    } else {
      if (ReadDataFromFile(out, len, pos) != len) break;
    }
    nGot += int(len);
    pos += len;
  }
  return nGot > 0;
}

bool CFilmStorage::ReadCompleteBlock2Buffer(uint32_t nBlock, uint8_t* pBuffer) {
  if (nBlock >= m_blocks.GetNumBlocks()) return false;
  if (!m_blocks.IsBlockCompleteState(nBlock) || m_blocks.IsBad(nBlock) || m_blocks.IsUnverified(nBlock)) return false;
  uint8_t* out = pBuffer ? pBuffer : m_pBlockBuf;
  if (!out) return false;
  bool fromStorage = false;
  if (!AssembleBlock(nBlock, out, fromStorage)) return false;
  if (fromStorage && IsBlockEnciphered(nBlock) && m_bEncBlockOnDisk[nBlock])
    CipherBlock(out, m_blocks.GetBlockSize(nBlock), false);
  return true;
}

bool CFilmStorage::ReadPieceFromCache(uint8_t* pBuffer, uint32_t nBlock, uint32_t nOffset, uint32_t nLen,
                                      const void* pUser, uint32_t* pCrc) {
  if (!pBuffer) return false;
  if (m_blocks.IsHashBlock(nBlock)) {
    if (!m_blocks.ReadHashBlockBytes(nBlock, nOffset, pBuffer, nLen)) return false;
    if (pCrc) *pCrc = CCRC32::Compute(pBuffer, nLen);
    return true;
  }
  if (nBlock >= m_blocks.GetNumBlocks()) return false;
  if (!m_blocks.IsBlockCompleteState(nBlock) || m_blocks.IsBad(nBlock)) return false;
  const uint32_t blockSize = m_blocks.GetBlockSize(nBlock);
  if (nOffset > blockSize || nLen > blockSize - nOffset) return false;
  auto it = m_mapBlockCache.find(nBlock);
  if (it != m_mapBlockCache.end()) {
    BLOCK_READING_INFO& entry = it->second;
    std::memcpy(pBuffer, entry.pBuffer->GetBuffer() + nOffset, nLen);
    if (pCrc) *pCrc = CachedPieceCrc(entry, nOffset, nLen);
    ++entry.nHits;
    std::vector<const void*>& users = entry.users;
    if (std::find(users.begin(), users.end(), pUser) == users.end()) users.push_back(pUser);
    entry.pBuffer->SetLastAccessTick(GetTickCount());
    return true;
  }
  TrimBlockCache();
  CBuffer* buf = TakeCacheSlot();
  if (!buf) return false;
  int got = 0;
  const FILE_SESSION_SETTINGS settings = CFileSessionEnv::GetSettings(m_pCtx);
  // A block taken from the progress file is checked before its first upload whatever the
  // strategy says.
  const bool unverified = m_blocks.IsUnverified(nBlock);
  if (unverified) m_blocks.ClearUnverified(nBlock);  // so that the read below may take it
  bool ok =
      ReadPieceAlign(nBlock, 0, m_blocks.GetNumPieces(nBlock), buf->GetBuffer(), got) && uint32_t(got) == blockSize;
  // Every load from storage is checked, however long the file has sat unchanged: bytes that
  // decayed on the disk, or were changed behind a kept modification time, show in nothing else.
  const bool verify = (settings.bCrcb2Send || unverified) && !settings.bNotVerifyHashBlock;
  if (ok && verify) ok = m_blocks.VerifyBlockData(nBlock, buf->GetBuffer());
  if (!ok) {
    FreeCacheSlot(buf);
    return false;
  }
  buf->SetDataLen(uint64_t(nBlock) * kBlockSize, int(blockSize));
  buf->SetLastAccessTick(GetTickCount());
  std::memcpy(pBuffer, buf->GetBuffer() + nOffset, nLen);
  BLOCK_READING_INFO& entry = m_mapBlockCache[nBlock];
  entry.users.assign(1, pUser);
  entry.nHits = 1;
  entry.pBuffer = buf;
  entry.u64CrcKnown = 0;
  entry.bVerified = verify;
  if (verify) {
    // The bytes match the block's hash: CRCs taken from an earlier verified read still hold.
    auto known = m_mapVerifiedCrc.find(nBlock);
    if (known != m_mapVerifiedCrc.end()) {
      entry.u64CrcKnown = known->second.u64Known;
      std::memcpy(entry.aPieceCrc, known->second.aPieceCrc, sizeof entry.aPieceCrc);
    }
  }
  if (pCrc) *pCrc = CachedPieceCrc(entry, nOffset, nLen);
  return true;
}

void CFilmStorage::DropCacheEntry(std::map<uint32_t, BLOCK_READING_INFO>::iterator it) {
  const BLOCK_READING_INFO& entry = it->second;
  if (entry.bVerified && entry.u64CrcKnown) {
    VERIFIED_PIECE_CRC& keep = m_mapVerifiedCrc[it->first];
    keep.u64Known = entry.u64CrcKnown;
    std::memcpy(keep.aPieceCrc, entry.aPieceCrc, sizeof keep.aPieceCrc);
  }
  FreeCacheSlot(entry.pBuffer);
  m_mapBlockCache.erase(it);
}

uint32_t CFilmStorage::CachedPieceCrc(BLOCK_READING_INFO& entry, uint32_t nOffset, uint32_t nLen) const {
  const uint8_t* data = entry.pBuffer->GetBuffer() + nOffset;
  const uint32_t block = uint32_t(entry.pBuffer->GetOffset() / kBlockSize);
  const uint32_t piece = nOffset / kPieceSize;
  // Only a whole piece is kept: other ranges are checksummed each time.
  if (nOffset % kPieceSize != 0 || piece >= CFilmBlockMap::kPiecesPerBlock ||
      nLen != m_blocks.GetPieceSize(block, piece))
    return CCRC32::Compute(data, nLen);
  const uint64_t bit = uint64_t(1) << piece;
  if (!(entry.u64CrcKnown & bit)) {
    entry.aPieceCrc[piece] = CCRC32::Compute(data, nLen);
    entry.u64CrcKnown |= bit;
  }
  return entry.aPieceCrc[piece];
}

CBuffer* CFilmStorage::TakeCacheSlot() {
  if (m_vecFreeCacheSlots.empty()) return CBuffer::GetNewBuffer(kBlockSize, true);
  CBuffer* buf = m_vecFreeCacheSlots.back();
  m_vecFreeCacheSlots.pop_back();
  return buf;
}

// The cache takes a new entry as it drops one, so a few free slots serve every miss.
void CFilmStorage::FreeCacheSlot(CBuffer* pBuffer) {
  if (m_vecFreeCacheSlots.size() < kMinCachedBlocks) m_vecFreeCacheSlots.push_back(pBuffer);
  else pBuffer->Release();
}

void CFilmStorage::ReleaseReadBlockCache(uint32_t nBlock, const void* pUser) {
  auto it = m_mapBlockCache.find(nBlock);
  if (it == m_mapBlockCache.end()) return;
  std::vector<const void*>& users = it->second.users;
  users.erase(std::remove(users.begin(), users.end(), pUser), users.end());
}

// Before a new entry: entries no peer reads any more go, least recently read first, until the
// cache holds fewer than its bound. Each peer reads one block at a time, so the entries in use
// number at most the peers, and the cache stays near twice the peers' blocks however fast they
// move through the film.
void CFilmStorage::TrimBlockCache() {
  const size_t bound = std::max<size_t>(kMinCachedBlocks, 2 * m_nCachePeers);
  while (m_mapBlockCache.size() >= bound) {
    auto oldest = m_mapBlockCache.end();
    for (auto it = m_mapBlockCache.begin(); it != m_mapBlockCache.end(); ++it) {
      if (!it->second.users.empty()) continue;
      // Ticks wrap: the larger distance from now is the older access.
      if (oldest == m_mapBlockCache.end() || GetTickCount() - it->second.pBuffer->GetLastAccessTick() >
                                                 GetTickCount() - oldest->second.pBuffer->GetLastAccessTick())
        oldest = it;
    }
    if (oldest == m_mapBlockCache.end()) return;
    DropCacheEntry(oldest);
  }
}

void CFilmStorage::CheckCachedFileBuffer(size_t nPeers) {
  m_nCachePeers = nPeers;
  const uint32_t now = GetTickCount();
  const bool tooMany = m_mapBlockCache.size() > 2 * nPeers;
  for (auto it = m_mapBlockCache.begin(); it != m_mapBlockCache.end();) {
    const bool idle = now - it->second.pBuffer->GetLastAccessTick() > 60000;
    if ((tooMany && it->second.users.empty()) || idle) {
      DropCacheEntry(it++);
    } else {
      ++it;
    }
  }
}

void CFilmStorage::ClearBlockCache() {
  for (auto& entry : m_mapBlockCache) entry.second.pBuffer->Release();
  m_mapBlockCache.clear();
  m_mapVerifiedCrc.clear();
  for (CBuffer* b : m_vecFreeCacheSlots) b->Release();
  m_vecFreeCacheSlots.clear();
}

uint32_t CFilmStorage::GetCachedBlockUsers(uint32_t nBlock) const {
  auto it = m_mapBlockCache.find(nBlock);
  return it == m_mapBlockCache.end() ? 0 : uint32_t(it->second.users.size());
}

void CFilmStorage::Release() {
  FinishWrites();
  m_writer.Stop();
  ClearBlockCache();
  for (CBuffer* b : m_vecPieceBuffers) b->Release();
  m_vecPieceBuffers.clear();
}

bool CFilmStorage::CloseFiles() {
  // Queued runs reach the files before they close; one the system refused leaves its block missing.
  bool ok = FinishWrites();
  m_writer.Stop();
  const bool dataClosed = m_file.CloseChecked();
  const bool indexPartWasOpen = m_fileIndexPart.IsValid() && !m_fileIndexPart.IsMemMode();
  const int64_t indexPartSize = indexPartWasOpen ? m_fileIndexPart.size() : -1;
  const bool indexPartClosed = m_fileIndexPart.CloseChecked();
  if (indexPartWasOpen && indexPartSize == 0) unlink(m_strIndexPartPath.c_str());
  if (!dataClosed || !indexPartClosed)
    NoteWriteFailure("closing the files, with blocks up to", m_blocks.GetNumBlocks(),
                     dataClosed ? m_strIndexPartPath : m_strSavePath);
  ok = ok && dataClosed && indexPartClosed;
  return ok;
}

// ---- progress file ----------------------------------------------------------------------------

void CFilmStorage::DeleteProgressFiles() {
  unlink(m_strRecPath.c_str());
  unlink((m_strRecPath + ".sav").c_str());
  if (m_nSpareFd >= 0) ::close(m_nSpareFd);
  m_nSpareFd = -1;
}

bool CFilmStorage::SerializeProgress(CMyFileDataIO& io, bool bFileComplete, uint64_t& u64IndexOffset) {
  if (bFileComplete && m_bFinishRecorded) {
    DeleteProgressFiles();
    return true;
  }
  if (io.IsStoring()) {
    CFilmProgress::Image image;
    image.strSavePath = m_strSavePath;
    std::memcpy(image.infoHash, m_pInfoHash, 20);
    image.u64FileSize = m_blocks.GetFileSize();
    image.u64IndexOffset = m_u64IndexOffset;
    bool open = false, httpOpen = false;
    // A block whose bytes are still on their way to the file is not named yet.
    std::vector<bool> pending;
    if (m_writer.HasRuns()) {
      pending.assign(m_blocks.GetNumBlocks(), false);
      for (const uint32_t b : m_writer.PendingBlocks())
        if (b < pending.size()) pending[b] = true;
    }
    for (uint32_t b = 0; b < m_blocks.GetNumBlocks(); ++b) {
      if (!m_blocks.IsBlockCompleteState(b) || (!pending.empty() && pending[b])) {
        open = httpOpen = false;
        continue;
      }
      // Blocks that came from HTTP sources holding no list alone are named so, for a next run
      // that finds no list either.
      if (m_blocks.IsSwarmTaken(b)) {
        httpOpen = false;
      } else {
        if (!httpOpen) {
          PARTIAL_BLOCK run;
          run.offset = uint32_t(uint64_t(b) * kBlockSize);
          image.httpRuns.push_back(run);
          httpOpen = true;
        }
        image.httpRuns.back().length += m_blocks.GetBlockSize(b);
      }
      const uint8_t bad = m_blocks.IsBad(b) ? 1 : 0;
      if (!open || image.records.back().bad != bad) {
        PARTIAL_BLOCK pb;
        pb.offset = uint32_t(uint64_t(b) * kBlockSize);  // films stay below 4 GiB
        pb.length = 0;
        pb.bad = bad;
        image.records.push_back(pb);
        open = true;
      }
      image.records.back().length += m_blocks.GetBlockSize(b);
    }
    CFilmProgress::Build(image, io);
    return true;
  }
  CFilmProgress::Image image;
  const CFilmProgress::Result r =
      CFilmProgress::Parse(io, m_strSavePath, m_pInfoHash, m_blocks.GetFileSize(), m_blocks.GetNumBlocks(), image);
  if (r != CFilmProgress::kOk) {
    fprintf(stderr, "film %s: progress file %s refused (check %d); starting over\n", m_strHashText.c_str(),
            m_strRecPath.c_str(), int(r));
    return false;
  }
  ApplyProgressImage(image, u64IndexOffset);
  return true;
}

void CFilmStorage::ApplyProgressImage(const CFilmProgress::Image& image, uint64_t& u64IndexOffset) {
  for (const PARTIAL_BLOCK& pb : image.records) {
    if (pb.length == 0) continue;
    const uint32_t first = pb.offset / kBlockSize;
    const uint32_t count = uint32_t((uint64_t(pb.length) + kBlockSize - 1) / kBlockSize);
    for (uint64_t b = first; b < uint64_t(first) + count && b < m_blocks.GetNumBlocks(); ++b) {
      m_blocks.SetBlockAndPieceState(uint32_t(b), CFilmBlockMap::kBlockComplete);
      m_blocks.SetBad(uint32_t(b), pb.bad);
      m_blocks.MarkUnverified(uint32_t(b));
    }
  }
  // Complete blocks the earlier run took from HTTP sources without a list alone count as such
  // again (the rest count as the swarm's: their senders are not known).
  for (const PARTIAL_BLOCK& run : image.httpRuns) {
    const uint32_t first = run.offset / kBlockSize;
    const uint32_t count = uint32_t((uint64_t(run.length) + kBlockSize - 1) / kBlockSize);
    for (uint64_t b = first; b < uint64_t(first) + count && b < m_blocks.GetNumBlocks(); ++b)
      if (m_blocks.IsUnverified(uint32_t(b))) m_blocks.NoteHttpSourceBlock(uint32_t(b));
  }
  m_nNamedOnDisk = CountNameableBlocks();
  u64IndexOffset = image.u64IndexOffset;
}

int CFilmStorage::SaveProgress(bool bForce, bool bFileComplete) {
  if (m_bMemFile || !m_bOpened) return 0;
  if (bFileComplete && m_bFinishRecorded) {
    DeleteProgressFiles();
    return 1;
  }
  const uint64_t now = GetTickCount64();
  if (!bForce && !IsProgressDue(now)) return 1;
  // Runs the system refused leave their blocks missing before the image is made.
  CollectWrites();
  // Verified blocks still on their way to the file are not named yet, so they stay unsaved; an
  // unforced save that could name nothing new is not made, and its time does not count as a save.
  uint32_t onTheirWay = 0;
  for (const uint32_t b : m_writer.PendingBlocks())
    if (b < m_blocks.GetNumBlocks() && m_blocks.IsBlockCompleteState(b)) ++onTheirWay;
  if (!bForce && onTheirWay >= m_nUnsavedBlocks) return 1;
  m_u64LastProgressSave = now;
  m_bProgressSaved = true;
  CMyFileDataIO io(8192);
  uint64_t unused = 0;
  SerializeProgress(io, false, unused);
  if (io.GetDataSize() < 3 || std::memcmp(io.GetDataBuf(), "ZDL", 3) != 0) return 0;
  // Everything the image names as complete reaches the system before the image does; when it
  // cannot, the progress file on disk (which names only what did) is kept.
  const bool dataFlushed = m_file.Flush();
  if (!dataFlushed || !m_fileIndexPart.Flush()) {
    NoteWriteFailure("flushing the data file before the progress file, at block", 0,
                     dataFlushed ? m_strIndexPartPath : m_strSavePath);
    return 0;
  }
  const uint32_t named = CountNameableBlocks();
  if (!WriteProgressImage(io.GetDataBuf(), io.GetDataSize())) {
    NoteWriteFailure("writing the progress file, with blocks up to", m_blocks.GetNumBlocks(), m_strRecPath);
    // The progress file on disk stays as it was: what it does not name is fetched again.
    m_nLostToProgress = named > m_nNamedOnDisk ? named - m_nNamedOnDisk : 0;
    if (m_nLostToProgress > m_nLostSaid) {
      m_nLostSaid = m_nLostToProgress;
      fprintf(stderr,
              "film %s: its progress file could not be written: %u verified blocks in %s are not named in it and "
              "will be fetched again\n",
              m_strHashText.c_str(), m_nLostToProgress, m_strSavePath.c_str());
    }
    return 0;
  }
  m_nNamedOnDisk = named;
  m_nLostToProgress = 0;
  m_nUnsavedBlocks = std::min(onTheirWay, m_nUnsavedBlocks);
  return 1;
}

uint32_t CFilmStorage::CountNameableBlocks() const {
  std::vector<bool> pending;
  if (m_writer.HasRuns()) {
    pending.assign(m_blocks.GetNumBlocks(), false);
    for (const uint32_t b : m_writer.PendingBlocks())
      if (b < pending.size()) pending[b] = true;
  }
  uint32_t n = 0;
  for (uint32_t b = 0; b < m_blocks.GetNumBlocks(); ++b)
    n += m_blocks.IsBlockCompleteState(b) && (pending.empty() || !pending[b]) ? 1 : 0;
  return n;
}

uint64_t CFilmStorage::ProgressRoomBytes() const {
  // Magic, version, path length, path and its zero, hash, size, index offset, count, the
  // records, the HTTP-source section (tag, count, runs), the trailer.
  return 3 + 4 + 2 + (uint64_t(m_strSavePath.size()) + 1) + 20 + 8 + 8 + 4 +
         uint64_t(m_blocks.GetNumBlocks()) * sizeof(uint32_t[2]) + uint64_t(m_blocks.GetNumBlocks()) + 4 + 4 +
         uint64_t(m_blocks.GetNumBlocks()) * sizeof(uint32_t[2]) + CFilmProgress::kTrailerLen;
}

namespace {
// Takes the pages of [0, nBytes) for fd without changing its size (pages it has stay).
bool ReserveRoom(int fd, uint64_t nBytes) {
  int r;
  do r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(nBytes));
  while (r != 0 && errno == EINTR);
  return r == 0;
}
}  // namespace

int CFilmStorage::OpenTemporaryCopy() {
  const std::string sav = m_strRecPath + ".sav";
  // Its bytes stay: after a cut-short run it may be the only image (it was read at opening).
  int fd = ::open(sav.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  // The spare file becomes the copy: no new file is asked of the file system.
  if (NameSpareFile(sav)) {
    fd = ::open(sav.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return ::open(sav.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
}

bool CFilmStorage::NameSpareFile(const std::string& strPath) {
  if (m_nSpareFd < 0) return false;
  // A file made without a name is linked by its descriptor's entry in /proc (or, with the
  // privilege, by the descriptor itself).
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_nSpareFd);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, strPath.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
      ::linkat(m_nSpareFd, "", AT_FDCWD, strPath.c_str(), AT_EMPTY_PATH) != 0)
    return false;
  ::close(m_nSpareFd);
  m_nSpareFd = -1;
  return true;
}

bool CFilmStorage::KeepProgressRoom() {
  if (m_bMemFile || !m_bOpened || m_strRecPath.empty()) return false;
  const uint64_t room = ProgressRoomBytes();
  const int fd = OpenTemporaryCopy();
  if (fd < 0) return false;
  const bool ok = ReserveRoom(fd, room);
  ::close(fd);
  // Until there is a progress file, the next write turns the temporary copy into it, and the
  // write after that needs a copy again: a spare file is taken now, without a name (it goes with
  // the process), so that a file system out of free files later still has one for it.
  if (ok && m_nSpareFd < 0 && !FileExists(m_strRecPath)) {
    const size_t cut = m_strRecPath.rfind('/');
    const std::string dir = cut == std::string::npos ? "." : m_strRecPath.substr(0, cut ? cut : 1);
    const int err = errno;
    const int spare = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (spare >= 0 && ReserveRoom(spare, room)) m_nSpareFd = spare;
    else if (spare >= 0) ::close(spare);
    errno = err;
  }
  return ok;
}

void CFilmStorage::GiveProgressRoomBack() {
  if (m_nSpareFd >= 0) ::close(m_nSpareFd);
  m_nSpareFd = -1;
  if (!m_strRecPath.empty()) unlink((m_strRecPath + ".sav").c_str());
}

bool CFilmStorage::WriteProgressImage(const uint8_t* pData, size_t nLen) {
  const std::string sav = m_strRecPath + ".sav";
  const uint64_t room = std::max<uint64_t>(ProgressRoomBytes(), nLen);
  // In place: the pages taken ahead are written, none is asked of the file system.
  int fd = OpenTemporaryCopy();
  // No file can be made (the file system has no free one, and no spare is left): the progress
  // file itself is written in place, in the pages it holds.
  const bool inPlace = fd < 0 && (errno == ENOSPC || errno == EDQUOT);
  if (inPlace) {
    const int err = errno;
    fd = ::open(m_strRecPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) errno = err;  // there is no progress file yet: the file system's refusal is the cause
  }
  if (fd < 0) return false;
  ReserveRoom(fd, room);  // a copy made in this write (none was kept) takes its room now
  bool ok = true;
  size_t done = 0;
  while (done < nLen) {
    const ssize_t n = ::pwrite(fd, pData + done, nLen - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += size_t(n);
  }
  // The image's own length; a shorter image gives pages past it back, which are taken again at
  // once for the next write.
  if (ok && ::ftruncate(fd, off_t(nLen)) != 0) ok = false;
  if (ok) ReserveRoom(fd, room);
  const int err = errno;
  if (::close(fd) != 0) ok = false;
  else errno = err;
  if (!ok || inPlace) return ok;
  // Swapped in one step: the old progress file becomes the copy, and keeps its pages for the
  // next write. Where the file system cannot swap, the copy replaces it (and the room for the
  // next write is taken anew).
  if (FileExists(m_strRecPath) &&
      ::renameat2(AT_FDCWD, sav.c_str(), AT_FDCWD, m_strRecPath.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  if (rename(sav.c_str(), m_strRecPath.c_str()) != 0) return false;
  KeepProgressRoom();
  return true;
}

bool CFilmStorage::IsProgressDue(uint64_t u64Now) const {
  if (m_nUnsavedBlocks == 0) return false;
  // A fetch cut short in its first seconds keeps what it verified.
  if (!m_bProgressSaved) return true;
  const uint64_t since = u64Now - m_u64LastProgressSave;
  return (m_nUnsavedBlocks >= kProgressMinBlocks && since >= kProgressSpacingMs) || since >= kProgressMaxAgeMs;
}

bool CFilmStorage::LoadProgress(bool bFileComplete, uint64_t& u64IndexOffset) {
  if (m_bMemFile) return false;
  if (bFileComplete) {
    DeleteProgressFiles();
    return true;
  }
  // The temporary copy kept empty for its room (a run cut short before its first progress
  // file) is no progress file.
  struct stat sav;
  if (!FileExists(m_strRecPath) && (stat((m_strRecPath + ".sav").c_str(), &sav) != 0 || sav.st_size == 0))
    return false;
  CMyFileDataIO io(m_strRecPath.c_str());
  return SerializeProgress(io, false, u64IndexOffset);
}
