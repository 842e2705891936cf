// Piece storage and retrieval: the data file and index part (or memory caches), writing
// received pieces, reading for the reader and for peers, and the progress file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypto/ZrIdea.h"
#include "engine/session/FileSession.h"
#include "engine/session/FileSessionEnv.h"
#include "engine/session/HashDB2.h"
#include "engine/session/MyFileDataIO.h"
#include "port/Buffer.h"
#include "port/PortTick.h"

namespace {
// Keeps a film's bytes in a data file and, for some films, a separate index part, or in memory
// when disk room is short. OpenFile sets up the files and restores block states; received pieces
// then wait in m_vecPieceBuffers until FlushPieceBuffers has SavePieces write them, block by
// block, and save the progress file. Reads must look at the waiting buffers before storage, and
// must decipher blocks flagged in m_bEncBlockOnDisk. m_pBlockBuf is one work buffer shared by
// these paths, so its contents last only until the next call that uses it.
bool FileExists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}
}  // namespace

// Works in place and with the same default key both ways, so one call undoes the other. Nothing in
// the data tells which form it is in; callers rely on m_bEncBlockOnDisk for that.
void CFileSession::CipherBlock(uint8_t* pData, uint32_t nLen, bool bEncode) const {
    CZrIdea idea;
    idea.SetDefaultKey();
    if (bEncode)
        idea.Idea_Encrypto(pData, int(nLen));
    else
        idea.Idea_Decrypto(pData, int(nLen));
}

// The single rule for which file holds an offset, asked by both writing and reading so that they
// agree. Until the index offset is known the answer is false and everything goes to the data file,
// even when an index part is open.
bool CFileSession::IndexPartRoutes(uint64_t u64Offset) const {
    return m_bUseIndexPart && m_fileIndexPart.IsValid() && m_u64IndexOffset && m_nIndexBlock != 0 &&
           u64Offset / kBlockSize >= m_nIndexBlock;
}

// Runs in a fixed order: geometry before anything that walks the blocks, files before progress,
// progress before the hash table. Any false return comes before m_bOpened is set, and SaveProgress
// writes nothing for a session that is not opened.
bool CFileSession::OpenFile() {
    // 1. A path and a film hash are needed.
    static const uint8_t kZero[20] = {};
    if (m_strSavePath.empty() || std::memcmp(m_InfoHash, kZero, 20) == 0) return false;
    if (m_u64FileSize > kMaxFilmSize) {
        fprintf(stderr, "film %s: size %llu is past the %llu bytes a progress file can describe; refused\n",
                m_strHashText.c_str(), (unsigned long long)m_u64FileSize, (unsigned long long)kMaxFilmSize);
        return false;
    }
    // 2, 3. Extension, enciphered start, index-part candidate.
    const size_t slash = m_strSavePath.rfind('/');
    // Only the last path component is searched for a dot, so a folder such as "/a.b/film" does not
    // lend the film an extension.
    const std::string name = slash == std::string::npos ? m_strSavePath : m_strSavePath.substr(slash + 1);
    std::string ext;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) ext = name.substr(dot);
    // The suffix is peeled off to find the film's real type: in "film.wmv.bvenc" the last dot is
    // at 8 and the one before at 4, which gives ".wmv". A name that is only ".bvenc" has its dot
    // at 0, where dot - 1 would wrap, so it gets no inner extension.
    if (ext == ".bvenc") {
        m_bEncFilm = true;
        const size_t prev = dot ? name.rfind('.', dot - 1) : std::string::npos;
        ext = prev == std::string::npos ? std::string() : name.substr(prev, dot - prev);
    }
    // A separate index part is considered only above 20 MiB (20971520 bytes) and for the listed
    // types; other films live in the data file alone.
    const bool candidate = m_nDownloadMode > 2 && m_u64FileSize > 20971520 &&
                           (ext == ".wmv" || ext == ".asx" || ext == ".asf" || ext == ".rm" ||
                            ext == ".rmvb" || ext == ".mkv");
    m_bIsAsf = ext == ".asf" || ext == ".asx" || ext == ".wma" || ext == ".wmv";
    // 4. Paths, geometry, work buffer.
    m_strRecPath = m_strSavePath + ".zrrec";
    m_strIndexPartPath = m_strSavePath + ".inpart";
    // The loops below run over m_nBlockNum and m_pBlockInfo, so the size has to be applied before
    // progress or hashes are loaded.
    SetFileSize(m_u64FileSize, false);
    if (!m_pBlockBuf) m_pBlockBuf = new uint8_t[kBlockSize + 8];
    // 5. Too little room on the cache folder's file system: keep the film in memory. The
    // bytes the data file already holds need no new room.
    if (!m_bMemFile) {
        struct stat st;
        const uint64_t have = stat(m_strSavePath.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
        // Only the growth is charged: a 700 MB film with 200 MB on disk needs 500 MB plus the
        // spare. The comparison keeps the unsigned difference from wrapping when the file is
        // already longer than the film.
        const uint64_t need = (m_u64FileSize > have ? m_u64FileSize - have : 0) + kSpareDiskBytes;
        if (CFileSessionEnv::GetFreeSpace(m_strSavePath.c_str()) < need) {
            fprintf(stderr, "film %s: too little free space, kept in memory\n", m_strHashText.c_str());
            m_bMemFile = true;
        }
    }
    const FILE_SESSION_SETTINGS settings = CFileSessionEnv::GetSettings();
    // 6. Index part.
    if (candidate) {
        if (m_bMemFile) {
            m_fileIndexPart.SetMemFileListner(this);
            m_fileIndexPart.UseMemFile(kBlockSize, 32);
        } else {
            if (m_fileIndexPart.Open(m_strIndexPartPath.c_str(), false, true, false) != 0) return false;
            if (settings.bUseFileNoBuffer) m_fileIndexPart.SetNoBuffer();
        }
    }
    m_bUseIndexPart = candidate;
    // 7. Data file.
    if (m_bMemFile) {
        m_file.SetMemFileListner(this);
        m_file.UseMemFile(kBlockSize, 64);
    } else {
        if (m_file.Open(m_strSavePath.c_str(), false, true, false) != 0) return false;
        if (settings.bUseFileNoBuffer) m_file.SetNoBuffer();
    }
    if (m_file.IsValid()) m_bFileWritable = true;
    // 8. Progress.
    bool loaded = false;
    // An empty data file cannot hold the blocks a progress file would name, so progress is read
    // only when there are bytes.
    if (m_file.size() > 0) loaded = LoadProgress();
    bool finished = false;
    if (!loaded && !m_bMemFile &&
        gHashDB2.isFileFinished(m_strSavePath.c_str(), m_strHashText.c_str(), m_u64FileSize)) {
        // Finished in an earlier run (its progress file went with the finish): still complete.
        for (uint32_t b = 0; b < m_nBlockNum; ++b) SetBlockAndPieceState(b, kBlockComplete);
        finished = true;
    }
    // Blocks that are not complete start over with their pieces, since the progress file records
    // whole complete blocks only.
    for (uint32_t b = 0; b < m_nBlockNum; ++b)
        if (m_pBlockInfo[b].state.load(std::memory_order_relaxed) != kBlockComplete)
            SetBlockAndPieceState(b, kBlockMissing);
    (void)finished;
    IsFinish();
    // 9. Block-hash table from the hash library.
    uint32_t len = m_nBlockNum * 20;
    // The length is compared again after the load, as a table for another number of blocks must
    // not be used. At 20 bytes a block, 100 blocks need exactly 2000 bytes.
    const uint32_t want = len;
    if (gHashDB2.loadHash2Block(m_strHashText.c_str(), m_pBlockHashes, len) && len == want)
        m_bBlockHashOK = true;
    for (uint32_t k = 0; k < m_nHashBlockNum; ++k)
        SetBlockAndPieceState(kHashBlockBase + k, m_bBlockHashOK ? kBlockComplete : kBlockMissing);
    // From here on SaveProgress may write; it comes after loading so that a half-restored state
    // cannot replace the progress file.
    m_bOpened = true;
    // 10. Complete start blocks of an enciphered film are enciphered on disk.
    for (uint32_t n = 0; n < 8; ++n)
        m_bEncBlockOnDisk[n] = m_bEncFilm && n < m_nBlockNum &&
                               m_pBlockInfo[n].state.load(std::memory_order_relaxed) == kBlockComplete;
    return true;
}

// The index part starts at the index block, so its offsets are shifted: with index block 90, a
// write to block 92 lands two blocks into that file. A short write counts as failure.
bool CFileSession::WriteData2File(const uint8_t* pData, uint32_t nLen, uint64_t u64Offset,
                                  bool bMayUseIndexPart) {
    CVODFile* file = &m_file;
    uint64_t at = u64Offset;
    if (bMayUseIndexPart && IndexPartRoutes(u64Offset)) {
        file = &m_fileIndexPart;
        at = u64Offset - uint64_t(m_nIndexBlock) * kBlockSize;
    }
    if (!file->IsValid() || file->Seek(int64_t(at), SEEK_SET) != 0) return false;
    return file->Write(pData, nLen) == nLen;
}

// Follows the same routing as WriteData2File. The result may be less than nLen, and is 0 when the
// file is invalid or the seek fails, so callers compare it with what they asked for.
uint32_t CFileSession::ReadDataFromFile(uint8_t* pBuffer, uint32_t nLen, uint64_t u64Offset) {
    CVODFile* file = &m_file;
    uint64_t at = u64Offset;
    if (u64Offset != 0 && IndexPartRoutes(u64Offset)) {
        file = &m_fileIndexPart;
        at = u64Offset - uint64_t(m_nIndexBlock) * kBlockSize;
    }
    if (!file->IsValid() || file->Seek(int64_t(at), SEEK_SET) != 0) return 0;
    return uint32_t(file->Read(pBuffer, nLen));
}

// Once the index block is known, IndexPartRoutes sends every access from that block on to the
// index part, so whatever was stored there earlier has to be copied across.
void CFileSession::MoveBlocksToIndexPart() {
    if (!m_pBlockBuf) return;
    for (uint32_t b = m_nIndexBlock; b < m_nBlockNum; ++b) {
        bool any = m_pBlockInfo[b].state.load(std::memory_order_relaxed) == kBlockComplete;
        for (uint32_t p = 0; p < GetNumPieces(b) && !any; ++p)
            any = m_pBlockInfo[b].pieces[p].load(std::memory_order_relaxed) == kPiecePresent;
        if (!any) continue;
        const uint32_t size = GetBlockSize(b);
        const uint64_t off = uint64_t(b) * kBlockSize;
        // Reads m_file directly, because ReadDataFromFile would already route this offset to the
        // index part, where the bytes are not yet.
        if (m_file.Seek(int64_t(off), SEEK_SET) != 0) continue;
        const size_t got = m_file.Read(m_pBlockBuf, size);
        if (got == 0) continue;
        // Only the bytes actually read are moved, as the data file may end inside the block. If
        // the write fails the block is marked missing, since its data can no longer be found where
        // reads look.
        if (!WriteData2File(m_pBlockBuf, uint32_t(got), off, true)) SetBlockAndPieceState(b, kBlockMissing);
    }
}

// Each round takes the leading buffers that belong to one block, writes them, releases them and
// erases them. This relies on buffers of one block standing next to each other in
// m_vecPieceBuffers.
void CFileSession::SavePieces(bool) {
    while (!m_vecPieceBuffers.empty()) {
        const uint32_t block = uint32_t(m_vecPieceBuffers.front()->GetOffset() / kBlockSize);
        const uint64_t start = uint64_t(block) * kBlockSize;
        size_t n = 0;
        while (n < m_vecPieceBuffers.size() && m_vecPieceBuffers[n]->GetOffset() / kBlockSize == block) ++n;
        bool failed = false;
        const uint32_t blockSize = GetBlockSize(block);
        // With all pieces waiting, the block is put together in the work buffer and goes out in
        // one write, enciphered first if it must be.
        if (n == GetNumPieces(block) && m_pBlockBuf) {
            for (size_t i = 0; i < n; ++i) {
                CBuffer* b = m_vecPieceBuffers[i];
                const uint64_t at = b->GetOffset() - start;
                // The copy is cut at the block's end, so a buffer longer than the short last piece
                // of the film cannot run past it.
                std::memcpy(m_pBlockBuf + at, b->GetBuffer(),
                            std::min<uint64_t>(uint64_t(b->GetDataLen()), blockSize - at));
            }
            if (IsBlockEnciphered(block)) {
                CipherBlock(m_pBlockBuf, blockSize, true);
                m_bEncBlockOnDisk[block] = true;
            }
            failed = !WriteData2File(m_pBlockBuf, blockSize, start, true);
        } else {
            // Some pieces are already in storage, so the waiting ones are written plain at their
            // own offsets. Enciphering works on a whole block and has to wait until the block is
            // complete.
            for (size_t i = 0; i < n; ++i) {
                CBuffer* b = m_vecPieceBuffers[i];
                if (!WriteData2File(b->GetBuffer(), uint32_t(b->GetDataLen()), b->GetOffset(), true))
                    failed = true;
            }
            if (!failed && IsBlockEnciphered(block) && m_pBlockBuf &&
                m_pBlockInfo[block].state.load(std::memory_order_relaxed) == kBlockComplete &&
                ReadBlockFromStorage(block, m_pBlockBuf)) {
                CipherBlock(m_pBlockBuf, blockSize, true);
                failed = !WriteData2File(m_pBlockBuf, blockSize, start, true);
                // Raised only after the enciphered bytes are written, because readers decipher on
                // the strength of this flag and would garble a block that is still plain.
                if (!failed) m_bEncBlockOnDisk[block] = true;
            }
        }
        // The buffers go whether or not the write worked. After a failure neither memory nor
        // storage can be relied on for the block, hence the return to missing below.
        for (size_t i = 0; i < n; ++i) m_vecPieceBuffers[i]->Release();
        m_vecPieceBuffers.erase(m_vecPieceBuffers.begin(), m_vecPieceBuffers.begin() + n);
        if (failed) {
            fprintf(stderr, "film %s: writing block %u failed; it is fetched again\n",
                    m_strHashText.c_str(), block);
            SetBlockAndPieceState(block, kBlockMissing);
        }
    }
    // Comes after the writes, so the progress saved reflects blocks that have just failed and were
    // set back to missing.
    SaveProgress(true);
    if (!m_bHeaderComplete) CheckIsFileHeadDowned();
}

// Counts present pieces in a window that starts at a given block and piece: 10 present of 40
// wanted gives 25. Blocks outside the window change nothing, and a window of zero pieces returns
// early, which also avoids dividing by zero.
void CFileSession::UpdateBufferingPercent(uint32_t nBlock) {
    const uint32_t start = m_nBufStartBlock, count = m_nBufBlockCount, pieces = m_nBufPieceCount;
    if (pieces == 0 || nBlock < start || nBlock >= start + count) return;
    uint32_t present = 0, seen = 0;
    for (uint32_t b = start; b < start + count && b < m_nBlockNum && seen < pieces; ++b) {
        const uint32_t n = GetNumPieces(b);
        // Only the first block starts at the window's piece; later ones are counted from piece 0.
        for (uint32_t p = b == start ? m_nBufStartPiece.load() : 0; p < n && seen < pieces; ++p, ++seen)
            if (m_pBlockInfo[b].pieces[p].load(std::memory_order_relaxed) == kPiecePresent) ++present;
    }
    const int percent = int(uint64_t(present) * 100 / pieces);
    m_nBufferingPercent = percent;
    if (percent >= 100) m_nBufStartBlock = 0;
}

void CFileSession::FlushPieceBuffers(uint32_t nBlock, uint32_t) {
    // Blocks held by the index part are left out, or one fetched from the film's end would push
    // the highest stored block there at once.
    if (nBlock < m_nBlockNum && (!m_bUseIndexPart || !m_u64IndexOffset || nBlock < m_nIndexBlock) &&
        nBlock > m_nHighestStoredBlock)
        m_nHighestStoredBlock = nBlock;
    UpdateBufferingPercent(nBlock);
    // The last three blocks are written without delay: with 100 blocks, those are 97, 98 and 99.
    if (m_bFileComplete || (nBlock < m_nBlockNum && nBlock + 3 >= m_nBlockNum)) {
        SavePieces(true);
        return;
    }
    if (!m_bHeaderComplete) CheckIsFileHeadDowned();
    if (m_nUnsavedBlocks == 0) return;
    // Blocks from the play position to seven past it are saved at once; with play at 50, block 57
    // is and block 58 waits. Elsewhere unsaved blocks gather until the threshold: 17 when at least
    // 21 blocks are complete from play, otherwise m_nFlushThreshold, which drops to 4 after its
    // first use.
    if (nBlock < m_nPlayBlock || nBlock > m_nPlayBlock + 7) {
        const uint32_t threshold = m_nCompleteFromPlay < 21 ? m_nFlushThreshold : 17;
        if (m_nUnsavedBlocks < threshold) return;
        if (m_nCompleteFromPlay < 21) m_nFlushThreshold = 4;
    }
    SavePieces(true);
}

// Reads a run of consecutive present pieces and stops at the first gap. True means at least one
// byte was read, not that all nMaxPieces were, so callers must check nGot.
bool CFileSession::ReadPieceAlign(uint32_t nBlock, uint32_t nPiece, uint32_t nMaxPieces,
                                  uint8_t* pBuffer, int& nGot) {
    nGot = 0;
    const bool crc2player = CFileSessionEnv::GetSettings().bCrc2Player;
    if (nBlock >= m_nBlockNum || !pBuffer || !m_pBlockBuf || nMaxPieces == 0) return false;
    BLOCK_INFO* info = &m_pBlockInfo[nBlock];
    const bool complete = info->state.load(std::memory_order_relaxed) == kBlockComplete;
    // With bCrc2Player set, pieces of a block that is not yet complete are withheld even if
    // present.
    if (crc2player && !complete) return false;
    if (nPiece >= GetNumPieces(nBlock)) return false;
    if (complete)
        for (uint32_t p = 0; p < GetNumPieces(nBlock); ++p)
            info->pieces[p].store(kPiecePresent, std::memory_order_relaxed);
    if (info->pieces[nPiece].load(std::memory_order_relaxed) != kPiecePresent) return false;
    // The run ends at the film's end, so the short last piece is readable too.
    const uint64_t start = uint64_t(nBlock) * kBlockSize + uint64_t(nPiece) * kPieceSize;
    uint64_t end = start + uint64_t(nMaxPieces) * kPieceSize;
    if (end > m_u64FileSize) end = m_u64FileSize;
    if (end - start > kBlockSize) end = start + kBlockSize;  // the work buffer holds one block

    auto present = [&](uint32_t b, uint32_t p) {
        if (b >= m_nBlockNum) return false;
        const bool c = m_pBlockInfo[b].state.load(std::memory_order_relaxed) == kBlockComplete;
        if (crc2player && !c) return false;
        return c || m_pBlockInfo[b].pieces[p].load(std::memory_order_relaxed) == kPiecePresent;
    };
    // A piece still waiting in memory is not in the file yet, so one waiting buffer inside the
    // range rules out the single large read.
    bool buffered = false;
    for (CBuffer* b : m_vecPieceBuffers)
        if (b->GetOffset() >= start && b->GetOffset() < end) {
            buffered = true;
            break;
        }
    const bool enc = IsBlockEnciphered(nBlock) && m_bEncBlockOnDisk[nBlock];
    // An enciphered block can be deciphered only as a whole, so it takes this route only when the
    // request covers it from its first piece.
    if (!buffered && (!enc || (nPiece == 0 && nMaxPieces >= kPiecesPerBlock))) {
        uint64_t pos = start;
        while (pos < end && present(uint32_t(pos / kBlockSize), uint32_t((pos % kBlockSize) / kPieceSize)))
            pos = std::min<uint64_t>((pos / kPieceSize + 1) * kPieceSize, end);
        // The run is cut at the first missing piece; the file may hold stale or no bytes beyond
        // it.
        const uint32_t want = uint32_t(pos - start);
        if (want == 0) return false;
        const uint32_t got = ReadDataFromFile(m_pBlockBuf, enc ? GetBlockSize(nBlock) : want, start);
        if (enc) {
            if (got != GetBlockSize(nBlock)) return false;
            CipherBlock(m_pBlockBuf, got, false);
        }
        nGot = int(std::min(got, want));
        std::memcpy(pBuffer, m_pBlockBuf, size_t(nGot));
        return nGot > 0;
    }
    // Piece by piece: waiting buffers, the deciphered block, or storage.
    bool deciphered = false;
    for (uint64_t pos = start; pos < end;) {
        const uint32_t b = uint32_t(pos / kBlockSize), p = uint32_t((pos % kBlockSize) / kPieceSize);
        if (!present(b, p)) break;
        const uint32_t len = uint32_t(std::min<uint64_t>(GetPieceSize(b, p), end - pos));
        // A waiting buffer wins over storage, as it holds the piece before it has been written. It
        // must start exactly at this piece.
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
                CipherBlock(m_pBlockBuf, GetBlockSize(b), false);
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

// Gives plain bytes of a complete block that is not marked bad. With a null pBuffer the result is
// left in m_pBlockBuf.
bool CFileSession::ReadCompleteBlock2Buffer(uint32_t nBlock, uint8_t* pBuffer) {
    if (nBlock >= m_nBlockNum) return false;
    BLOCK_INFO* info = &m_pBlockInfo[nBlock];
    if (info->state.load(std::memory_order_relaxed) != kBlockComplete || info->bad) return false;
    uint8_t* out = pBuffer ? pBuffer : m_pBlockBuf;
    if (!out) return false;
    bool fromStorage = false;
    if (!AssembleBlock(nBlock, out, fromStorage)) return false;
    // Only bytes that came from storage can be enciphered; those assembled from waiting buffers
    // are plain already, and deciphering them would ruin them.
    if (fromStorage && IsBlockEnciphered(nBlock) && m_bEncBlockOnDisk[nBlock])
        CipherBlock(out, GetBlockSize(nBlock), false);
    return true;
}

// Serves a range for a peer, from the hash table for hash-block numbers and otherwise from a cache
// of whole blocks. Each successful read of a film block adds a user, which ReleaseReadBlockCache
// takes off again.
bool CFileSession::ReadPieceFromCache(uint8_t* pBuffer, uint32_t nBlock, uint32_t nOffset,
                                      uint32_t nLen, CPerson*) {
    if (!pBuffer) return false;
    if (IsHashBlock(nBlock)) {
        const uint64_t at = uint64_t(nBlock - kHashBlockBase) * kBlockSize + nOffset;
        const uint64_t tableLen = uint64_t(m_nBlockNum) * 20;
        // The offset is checked first, so tableLen - at cannot wrap, and nLen is compared with
        // what is left, not added to the offset.
        if (!m_bBlockHashOK || at > tableLen || nLen > tableLen - at) return false;
        std::memcpy(pBuffer, m_pBlockHashes + at, nLen);
        return true;
    }
    if (nBlock >= m_nBlockNum) return false;
    BLOCK_INFO* info = &m_pBlockInfo[nBlock];
    if (info->state.load(std::memory_order_relaxed) != kBlockComplete || info->bad) return false;
    const uint32_t blockSize = GetBlockSize(nBlock);
    if (nOffset > blockSize || nLen > blockSize - nOffset) return false;
    auto it = m_mapBlockCache.find(nBlock);
    if (it != m_mapBlockCache.end()) {
        std::memcpy(pBuffer, it->second.pBuffer->GetBuffer() + nOffset, nLen);
        ++it->second.nHits;
        ++it->second.nUsers;
        it->second.pBuffer->SetLastAccessTick(GetTickCount());
        return true;
    }
    CBuffer* buf = CBuffer::GetNewBuffer(kBlockSize, true);
    if (!buf) return false;
    int got = 0;
    const FILE_SESSION_SETTINGS settings = CFileSessionEnv::GetSettings();
    // The whole block is read even for one piece, so the following requests for it come from
    // memory. A short read is refused and nothing is cached.
    bool ok = ReadPieceAlign(nBlock, 0, GetNumPieces(nBlock), buf->GetBuffer(), got) &&
              uint32_t(got) == blockSize;
    if (ok && settings.bCrcb2Send && !settings.bNotVerifyHashBlock)
        ok = IsBlockComplete(nBlock, buf->GetBuffer());
    if (!ok) {
        buf->Release();
        return false;
    }
    buf->SetDataLen(uint64_t(nBlock) * kBlockSize, int(blockSize));
    buf->SetLastAccessTick(GetTickCount());
    std::memcpy(pBuffer, buf->GetBuffer() + nOffset, nLen);
    // The cache entry takes over the buffer, which CheckCachedFileBuffer releases when it drops
    // the entry.
    BLOCK_READING_INFO& entry = m_mapBlockCache[nBlock];
    entry.nUsers = 1;
    entry.nHits = 1;
    entry.pBuffer = buf;
    return true;
}

// Only lowers the count and stops at zero; the block stays cached for other peers until
// CheckCachedFileBuffer removes it.
void CFileSession::ReleaseReadBlockCache(uint32_t nBlock, CPerson*) {
    auto it = m_mapBlockCache.find(nBlock);
    if (it != m_mapBlockCache.end() && it->second.nUsers > 0) --it->second.nUsers;
}

void CFileSession::CheckCachedFileBuffer() {
    const uint32_t now = GetTickCount();
    // More than two cached blocks for each peer is too many: with 5 peers, the eleventh entry
    // makes unused ones go. With no peers, any unused entry goes.
    const bool tooMany = m_mapBlockCache.size() > 2 * PeersCount();
    for (auto it = m_mapBlockCache.begin(); it != m_mapBlockCache.end();) {
        // After 60 seconds without a read an entry goes even if its user count is not zero, so a
        // peer that never released it cannot pin it. The unsigned difference stays right when the
        // tick counter wraps.
        const bool idle = now - it->second.pBuffer->GetLastAccessTick() > 60000;
        if ((tooMany && it->second.nUsers == 0) || idle) {
            it->second.pBuffer->Release();
            it = m_mapBlockCache.erase(it);
        } else {
            ++it;
        }
    }
}

// Copies the index part's blocks back to their places in the data file. The reads go through
// ReadDataFromFile while routing is still on, and the writes go straight to m_file, since
// WriteData2File could route them back.
void CFileSession::CombineIndexPartFile() {
    if (!m_bUseIndexPart || !m_fileIndexPart.IsValid() || !m_u64IndexOffset || !m_pBlockBuf) return;
    if (m_nIndexBlock != 0) {
        for (uint32_t b = m_nIndexBlock; b < m_nBlockNum; ++b) {
            const uint32_t size = GetBlockSize(b);
            const uint64_t off = uint64_t(b) * kBlockSize;
            // A block that cannot be read in full from the index part is passed over.
            if (ReadDataFromFile(m_pBlockBuf, size, off) != size) continue;
            m_file.Seek(int64_t(off), SEEK_SET);
            m_file.Write(m_pBlockBuf, size);
        }
    }
    // Switched off only after the copy; from here IndexPartRoutes answers false and all access
    // goes to the data file.
    m_bUseIndexPart = false;
    m_fileIndexPart.Close();
    unlink(m_strIndexPartPath.c_str());
}

// ---- progress file --------------------------------------------------------------------

void CFileSession::DeleteProgressFiles() {
    // The ".sav" file goes too, because LoadProgress takes its presence as a sign of saved
    // progress.
    unlink(m_strRecPath.c_str());
    unlink((m_strRecPath + ".sav").c_str());
}

// One routine for both directions, chosen by io.IsStoring(). For a complete film it writes and
// reads nothing and only removes the progress files.
bool CFileSession::SerializeProgress(CMyFileDataIO& io) {
    if (m_bFileComplete) {
        DeleteProgressFiles();
        return true;
    }
    if (io.IsStoring()) {
        CFilmProgress::Image image;
        image.strSavePath = m_strSavePath;
        std::memcpy(image.infoHash, m_InfoHash, 20);
        image.u64FileSize = m_u64FileSize;
        image.u64IndexOffset = m_u64IndexOffset;
        bool open = false;
        for (uint32_t b = 0; b < m_nBlockNum; ++b) {
            const BLOCK_INFO& info = m_pBlockInfo[b];
            if (info.state.load(std::memory_order_relaxed) != kBlockComplete) {
                open = false;
                continue;
            }
            // Neighbouring complete blocks with the same bad mark share one record. If blocks 0 to
            // 2 and 4 are complete and 3 is missing, the result is a record of three blocks at 0
            // and one of a single block at 4.
            if (!open || image.records.back().bad != info.bad) {
                PARTIAL_BLOCK pb;
                pb.offset = uint32_t(uint64_t(b) * kBlockSize);  // films stay below 4 GiB
                pb.length = 0;
                pb.bad = info.bad;
                image.records.push_back(pb);
                open = true;
            }
            image.records.back().length += GetBlockSize(b);
        }
        CFilmProgress::Build(image, io);
        return true;
    }
    CFilmProgress::Image image;
    // The image is checked against this film's path, hash, size and block count before any of it
    // is applied, so a refused file leaves the block states as they were.
    const CFilmProgress::Result r =
        CFilmProgress::Parse(io, m_strSavePath, m_InfoHash, m_u64FileSize, m_nBlockNum, image);
    if (r != CFilmProgress::kOk) {
        fprintf(stderr, "film %s: progress file %s refused (check %d); starting over\n",
                m_strHashText.c_str(), m_strRecPath.c_str(), int(r));
        return false;
    }
    ApplyProgressImage(image);
    return true;
}

void CFileSession::ApplyProgressImage(const CFilmProgress::Image& image) {
    for (const PARTIAL_BLOCK& pb : image.records) {
        if (pb.length == 0) continue;
        const uint32_t first = pb.offset / kBlockSize;
        // Rounds up, so a record ending in the film's short last block still covers it: two and a
        // half blocks count as 3. The sum is made in 64 bits, and the loop also stops at
        // m_nBlockNum, which keeps a long record inside the block table.
        const uint32_t count = uint32_t((uint64_t(pb.length) + kBlockSize - 1) / kBlockSize);
        for (uint64_t b = first; b < uint64_t(first) + count && b < m_nBlockNum; ++b) {
            SetBlockAndPieceState(uint32_t(b), kBlockComplete);
            m_pBlockInfo[b].bad = pb.bad;
        }
    }
    SetIndexOffset(image.u64IndexOffset, false);
}

// Returns 1 when progress was saved or no save is due, and 0 for a film in memory, a session not
// opened or a failed write.
int CFileSession::SaveProgress(bool bForce) {
    if (m_bMemFile || !m_bOpened) return 0;
    if (m_bFileComplete) {
        DeleteProgressFiles();
        return 1;
    }
    const uint64_t now = GetTickCount64();
    // Without bForce, a save waits for 10 unsaved blocks or for five minutes since the last one: 3
    // blocks after two minutes wait, after five they are saved.
    if (!bForce && (m_nUnsavedBlocks == 0 ||
                    (m_nUnsavedBlocks < 10 && now - m_u64LastProgressSave < 300000)))
        return 1;
    m_u64LastProgressSave = now;
    m_nUnsavedBlocks = 0;
    CMyFileDataIO io(8192);
    SerializeProgress(io);
    // Everything the image names as complete reaches the system before the image does.
    m_file.Flush();
    m_fileIndexPart.Flush();
    const std::string sav = m_strRecPath + ".sav";
    unlink(sav.c_str());
    if (io.GetDataSize() < 3 || std::memcmp(io.GetDataBuf(), "ZDL", 3) != 0) return 0;
    CPortFile out;
    // The image goes to a side file first, so a failed write leaves the previous progress file as
    // it was.
    if (out.Open(sav.c_str(), false, true, true) != 0) return 0;
    const bool written = out.Write(io.GetDataBuf(), io.GetDataSize()) == io.GetDataSize();
    out.Close();
    if (!written) return 0;
    // rename replaces the old progress file in one step.
    return rename(sav.c_str(), m_strRecPath.c_str()) == 0 ? 1 : 0;
}

// A film in memory has no stored bytes for a progress file to describe, so it always starts
// without one. False makes OpenFile turn to the hash library's record of finished films.
bool CFileSession::LoadProgress() {
    if (m_bMemFile) return false;
    if (m_bFileComplete) {
        DeleteProgressFiles();
        return true;
    }
    if (!FileExists(m_strRecPath) && !FileExists(m_strRecPath + ".sav")) return false;
    CMyFileDataIO io(m_strRecPath.c_str());
    return SerializeProgress(io);
}
