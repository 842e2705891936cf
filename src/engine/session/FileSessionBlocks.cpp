// Film geometry, block and piece states, arrival and verification of pieces and blocks,
// the playing position, the index area and the piece request counts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypto/CRC32.h"
#include "crypto/MD5Wrapper.h"
#include "crypto/SHA1Wrapper.h"
#include "engine/session/FileSession.h"
#include "engine/session/FileSessionEnv.h"
#include "engine/session/HashDB2.h"
#include "engine/session/MediaInfo.h"
#include "port/Buffer.h"
#include "port/PortTick.h"

// ---- geometry ---------------------------------------------------------------------------

void CFileSession::FreeBlockInfo() {
    // Each pointer is nulled after its delete, so a second call does nothing and Info and
    // BlockIndex report every block as unknown afterwards. The pieces pointers inside m_pBlockInfo
    // point into m_pPieceRows, so both arrays have to go together.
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
}

// Builds all per-block tables anew for a film of u64Size bytes. The old arrays are held in locals
// until the end, because with bKeep the states, hashes and orders of the blocks common to both
// sizes are copied from them. A size of zero is treated as one full block, so the film has at
// least one block.
void CFileSession::SetFileSize(uint64_t u64Size, bool bKeep) {
    if (u64Size == 0) u64Size = kBlockSize;
    const uint32_t oldNum = m_nBlockNum;
    BLOCK_INFO* oldInfo = m_pBlockInfo;
    std::atomic<uint8_t>* oldRows = m_pPieceRows;
    uint8_t* oldHashes = m_pBlockHashes;
    uint32_t* oldOrder[3] = {m_pBlockOrder[0], m_pBlockOrder[1], m_pBlockOrder[2]};

    m_u64FileSize.store(u64Size, std::memory_order_relaxed);
    // Sizes past kMaxFilmSize are refused at opening; the count still fits 32 bits here.
    const uint64_t num = (u64Size - 1) / kBlockSize + 1;
    // Rounding up by (size - 1) / kBlockSize + 1 gives 2 blocks for exactly 2 * kBlockSize bytes
    // and 3 for one byte more.
    m_nBlockNum = uint32_t(num > 0xFFFFFF ? 0xFFFFFF : num);
    // The hash table holds one 20-byte SHA-1 digest for each film block, so 1000 blocks need 20000
    // bytes. The table is itself fetched in blocks, which are counted in m_nHashBlockNum.
    const uint64_t tableLen = uint64_t(m_nBlockNum) * 20;
    m_nHashBlockNum = uint32_t((tableLen - 1) / kBlockSize + 1);
    if (m_nHashBlockNum > kMaxHashBlocks) m_nHashBlockNum = kMaxHashBlocks;

    const uint32_t total = m_nBlockNum + m_nHashBlockNum;
    m_pBlockInfo = new BLOCK_INFO[total];
    // All piece states lie in one allocation with kPiecesPerBlock entries for each block, even for
    // a short last block. Film blocks come first and hash blocks after them.
    m_pPieceRows = new std::atomic<uint8_t>[size_t(total) * kPiecesPerBlock];
    for (size_t i = 0; i < size_t(total) * kPiecesPerBlock; ++i)
        m_pPieceRows[i].store(kPieceMissing, std::memory_order_relaxed);
    m_pBlockHashes = new uint8_t[tableLen]();
    // Each order table starts as the identity, so position i holds block i until something
    // reorders it.
    for (auto& order : m_pBlockOrder) {
        order = new uint32_t[m_nBlockNum];
        for (uint32_t i = 0; i < m_nBlockNum; ++i) order[i] = i;
    }
    for (uint32_t i = 0; i < total; ++i) {
        m_pBlockInfo[i].pieces = m_pPieceRows + size_t(i) * kPiecesPerBlock;
        m_pBlockInfo[i].state.store(i < m_nBlockNum ? 0 : kBlockMissing, std::memory_order_relaxed);
    }
    // Only film blocks are carried over. Hash blocks keep the missing state set above, since their
    // indexes shift when the number of film blocks changes.
    if (bKeep && oldInfo) {
        const uint32_t common = std::min(oldNum, m_nBlockNum);
        for (uint32_t i = 0; i < common; ++i) {
            m_pBlockInfo[i].state.store(oldInfo[i].state.load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
            m_pBlockInfo[i].bad = oldInfo[i].bad;
            m_pBlockInfo[i].fame = oldInfo[i].fame;
            for (uint32_t p = 0; p < kPiecesPerBlock; ++p)
                m_pBlockInfo[i].pieces[p].store(oldInfo[i].pieces[p].load(std::memory_order_relaxed),
                                                std::memory_order_relaxed);
            for (int k = 0; k < 3; ++k) m_pBlockOrder[k][i] = oldOrder[k][i];
        }
        std::memcpy(m_pBlockHashes, oldHashes, size_t(common) * 20);
    }
    // The old arrays can be freed only now, after the copying, because oldInfo[i].pieces points
    // into oldRows.
    delete[] oldInfo;
    delete[] oldRows;
    delete[] oldHashes;
    for (auto* order : oldOrder) delete[] order;
}

// Maps a block number to its index in m_pBlockInfo, or -1 if there is none. Hash blocks are
// numbered from kHashBlockBase but stored right behind the film blocks, so in a film of 100 blocks
// kHashBlockBase + 2 lies at index 102.
int CFileSession::BlockIndex(uint32_t nBlock) const {
    if (!m_pBlockInfo) return -1;
    if (nBlock < m_nBlockNum) return int(nBlock);
    if (IsHashBlock(nBlock)) return int(m_nBlockNum + (nBlock - kHashBlockBase));
    return -1;
}

// The pointer stays valid only until SetFileSize or FreeBlockInfo replaces the array, so it must
// not be kept across them.
BLOCK_INFO* CFileSession::Info(uint32_t nBlock) const {
    const int idx = BlockIndex(nBlock);
    return idx < 0 ? nullptr : &m_pBlockInfo[idx];
}

// Every film block but the last is full. A film of 2 * kBlockSize + 100 bytes has three blocks,
// and the last gives 100. Hash blocks follow the same pattern over the table of 20 bytes per
// block, and an unknown number gives 0.
uint32_t CFileSession::GetBlockSize(uint32_t nBlock) const {
    if (nBlock < m_nBlockNum) {
        if (nBlock + 1 < m_nBlockNum) return kBlockSize;
        return uint32_t(m_u64FileSize - uint64_t(m_nBlockNum - 1) * kBlockSize);
    }
    if (IsHashBlock(nBlock)) {
        const uint32_t k = nBlock - kHashBlockBase;
        const uint64_t tableLen = uint64_t(m_nBlockNum) * 20;
        if (k + 1 < m_nHashBlockNum) return kBlockSize;
        return uint32_t(tableLen - uint64_t(k) * kBlockSize);
    }
    return 0;
}

uint32_t CFileSession::GetNumPieces(uint32_t nBlock) const {
    return (GetBlockSize(nBlock) + kPieceSize - 1) / kPieceSize;
}

// Gives 0 for a piece past the end of the block, which callers use as the validity test. In a
// block of two and a half pieces, pieces 0 and 1 are full, piece 2 is half a piece and piece 3
// gives 0.
uint32_t CFileSession::GetPieceSize(uint32_t nBlock, uint32_t nPiece) const {
    const uint32_t size = GetBlockSize(nBlock);
    const uint32_t n = (size + kPieceSize - 1) / kPieceSize;
    if (nPiece >= n) return 0;
    return nPiece + 1 < n ? kPieceSize : size - nPiece * kPieceSize;
}

// The offset is relative to the film for a film block but to the hash table for a hash block, so
// the two kinds must not be mixed. nPiece is not checked here.
int64_t CFileSession::GetPieceOffset(uint32_t nBlock, uint32_t nPiece) const {
    if (nBlock < m_nBlockNum) return int64_t(nBlock) * kBlockSize + int64_t(nPiece) * kPieceSize;
    if (IsHashBlock(nBlock))
        return int64_t(nBlock - kHashBlockBase) * kBlockSize + int64_t(nPiece) * kPieceSize;
    return -1;
}

uint32_t CFileSession::GetBlocksLeft() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_nBlockNum && m_pBlockInfo; ++i)
        if (m_pBlockInfo[i].state.load(std::memory_order_relaxed) != kBlockComplete) ++n;
    return n;
}

// An unknown block is reported as bad with state 0. The bad mark is looked at for film blocks
// only.
uint8_t CFileSession::GetBlockState(uint32_t nBlock, bool& bBad) const {
    const BLOCK_INFO* info = Info(nBlock);
    if (!info) {
        bBad = true;
        return 0;
    }
    bBad = nBlock < m_nBlockNum && info->bad;
    return info->state.load(std::memory_order_relaxed);
}

uint8_t CFileSession::GetPieceState(uint32_t nBlock, uint32_t nPiece) const {
    const BLOCK_INFO* info = Info(nBlock);
    if (!info || nPiece >= GetNumPieces(nBlock)) return 0;
    return info->pieces[nPiece].load(std::memory_order_relaxed);
}

void CFileSession::SetBlockState(uint32_t nBlock, uint8_t nState) {
    BLOCK_INFO* info = Info(nBlock);
    if (!info) return;
    info->state.store(nState, std::memory_order_relaxed);
    // Completing a film block clears its bad mark, after which WritePiece and OnPieceArrived take
    // further pieces for it as duplicates again.
    if (nState == kBlockComplete && nBlock < m_nBlockNum) info->bad = 0;
}

// Sets one piece and keeps the block state in line with it. When no piece is left in any state but
// missing, the block becomes missing. A complete block that loses a single piece also becomes
// missing, while its other pieces keep their own states.
void CFileSession::SetPieceState(uint32_t nBlock, uint32_t nPiece, uint8_t nState) {
    BLOCK_INFO* info = Info(nBlock);
    const uint32_t n = GetNumPieces(nBlock);
    if (!info || nPiece >= n) return;
    info->pieces[nPiece].store(nState, std::memory_order_relaxed);
    bool allMissing = true;
    for (uint32_t p = 0; p < n && allMissing; ++p)
        allMissing = info->pieces[p].load(std::memory_order_relaxed) == kPieceMissing;
    if (allMissing)
        info->state.store(kBlockMissing, std::memory_order_relaxed);
    else if (nState != kPiecePresent && info->state.load(std::memory_order_relaxed) == kBlockComplete)
        info->state.store(kBlockMissing, std::memory_order_relaxed);
}

// The same value goes into the block and into its pieces, while other methods compare pieces with
// kPieceMissing and kPiecePresent. The block and piece constants for missing and complete
// therefore have to agree.
void CFileSession::SetBlockAndPieceState(uint32_t nBlock, uint8_t nState) {
    BLOCK_INFO* info = Info(nBlock);
    if (!info) return;
    SetBlockState(nBlock, nState);
    const uint32_t n = GetNumPieces(nBlock);
    for (uint32_t p = 0; p < n; ++p) info->pieces[p].store(nState, std::memory_order_relaxed);
}

// Drops a downloading block back to missing when none of its pieces has a request outstanding, so
// that it can be chosen again. Other states are returned unchanged.
uint8_t CFileSession::CheckBlockState(uint32_t nBlock) {
    BLOCK_INFO* info = Info(nBlock);
    if (!info) return 0;
    if (info->state.load(std::memory_order_relaxed) == kBlockDownloading) {
        bool outstanding = false;
        for (uint32_t p = 0; p < kPiecesPerBlock && !outstanding; ++p) {
            uint32_t due;
            const uint32_t n = GetPieceRequestNum(nBlock, p, due);
            // A piece counts as outstanding with 1 to 99 requests; a count of 100 or more does not
            // hold the block in the downloading state.
            outstanding = n >= 1 && n <= 99;
        }
        if (!outstanding) info->state.store(kBlockMissing, std::memory_order_relaxed);
    }
    return info->state.load(std::memory_order_relaxed);
}

// Once all film blocks are complete the result is latched in m_bFileComplete, and later calls
// answer from that flag without looking at the blocks. Hash blocks play no part.
bool CFileSession::IsFinish() {
    if (m_bFileComplete) return true;
    if (!m_pBlockInfo) return false;
    for (uint32_t i = 0; i < m_nBlockNum; ++i)
        if (m_pBlockInfo[i].state.load(std::memory_order_relaxed) != kBlockComplete) return false;
    m_bFileComplete = true;
    return true;
}

uint32_t CFileSession::GetDownloadPercentage(uint64_t& u64Have) const {
    u64Have = 0;
    const uint64_t size = GetFileSize();
    if (!m_pBlockInfo || size == 0) return 0;
    if (m_bFileComplete) {
        u64Have = size;
        return 100;
    }
    for (uint32_t i = 0; i < m_nBlockNum; ++i) {
        const uint8_t st = m_pBlockInfo[i].state.load(std::memory_order_relaxed);
        if (st == kBlockComplete) {
            // A complete block is counted as full size even if it is the short last one, and so is
            // each present piece below. The clamp after the loop takes back the excess.
            u64Have += kBlockSize;
        } else if (st == kBlockDownloading) {
            const uint32_t n = GetNumPieces(i);
            for (uint32_t p = 0; p < n; ++p)
                if (m_pBlockInfo[i].pieces[p].load(std::memory_order_relaxed) == kPiecePresent)
                    u64Have += kPieceSize;
        }
    }
    if (u64Have > size) u64Have = size;
    // The division rounds down, so 999 of 1000 bytes gives 99 and the value reaches 100 only when
    // the counted bytes reach the full size.
    return uint32_t(u64Have * 100 / size);
}

// ---- arrival and verification -----------------------------------------------------------

int CFileSession::WritePiece(const uint8_t* pData, uint32_t nBlock, uint32_t nOffsetInBlock,
                             uint32_t nLen) {
    // Hash data goes straight into m_pBlockHashes, whereas film data is put in a buffer that waits
    // in m_vecPieceBuffers. A return of 0 means nothing was stored.
    if (!pData || nLen == 0 || nLen > kPieceSize) return 0;
    if (IsHashBlock(nBlock)) {
        const uint64_t at = uint64_t(nBlock - kHashBlockBase) * kBlockSize + nOffsetInBlock;
        const uint64_t tableLen = uint64_t(m_nBlockNum) * 20;
        // Comparing nLen with tableLen - at after checking at keeps the subtraction from wrapping.
        // A piece that would run past the table is not copied.
        if (at <= tableLen && nLen <= tableLen - at) std::memcpy(m_pBlockHashes + at, pData, nLen);
        return 1;
    }
    BLOCK_INFO* info = Info(nBlock);
    if (!info || nOffsetInBlock >= GetBlockSize(nBlock)) return 0;
    // A complete block takes no more data unless it is marked bad, in which case new pieces may
    // replace its contents.
    if (info->state.load(std::memory_order_relaxed) == kBlockComplete && !info->bad) return 0;
    CBuffer* buf = CBuffer::GetNewBuffer(kPieceSize, true);
    if (!buf) return 0;
    const uint64_t offset = uint64_t(nBlock) * kBlockSize + nOffsetInBlock;
    buf->WriteData(pData, int(nLen), offset, kBlockSize);
    // The list stays sorted by offset. upper_bound places a buffer behind others of the same
    // offset, so AssembleBlock copies the newer data last and it wins.
    auto it = std::upper_bound(m_vecPieceBuffers.begin(), m_vecPieceBuffers.end(), offset,
                               [](uint64_t off, const CBuffer* b) { return off < b->GetOffset(); });
    m_vecPieceBuffers.insert(it, buf);
    return 1;
}

CFileSession::PieceResult CFileSession::OnPieceArrived(CPerson* pPerson, uint32_t nBlock,
                                                       uint32_t nOffsetInBlock,
                                                       const uint8_t* pData, uint32_t nLen) {
    // Handles one received piece: check it, store it, update the request counts and peers, verify
    // the block once its pieces are all present, then flush. The offset must fall on a piece
    // boundary, and the piece must exist in the block.
    BLOCK_INFO* info = Info(nBlock);
    if (!info || !pData || nOffsetInBlock % kPieceSize != 0) return kPieceDropped;
    const uint32_t piece = nOffsetInBlock / kPieceSize;
    const uint32_t expected = GetPieceSize(nBlock, piece);
    if (expected == 0) return kPieceDropped;
    // 1. Duplicates, and lengths that are neither plain nor carry a matching trailer.
    const uint8_t blockState = info->state.load(std::memory_order_relaxed);
    const bool badBlock = nBlock < m_nBlockNum && info->bad;
    if ((blockState == kBlockComplete && !badBlock) ||
        (info->pieces[piece].load(std::memory_order_relaxed) == kPiecePresent && !badBlock))
        return kPieceDuplicate;
    // A piece may come plain, with a 4-byte CRC or with a 16-byte MD5 behind it; the length alone
    // tells which. A mismatch drops the piece, and only the expected bytes without the trailer are
    // stored.
    if (nLen == expected + 4) {
        CCRC32 crc;
        const uint32_t want = crc.Get_CRC(pData, expected);
        uint32_t got;  // the sender writes it in host order
        std::memcpy(&got, pData + expected, 4);
        if (want != got) return kPieceDropped;
    } else if (nLen == expected + 16) {
        unsigned char md5[16];
        CMD5Wrapper::GetMD5(pData, expected, md5);
        if (std::memcmp(md5, pData + expected, 16) != 0) return kPieceDropped;
    } else if (nLen != expected) {
        return kPieceDropped;
    }
    // 2. Store.
    if (!WritePiece(pData, nBlock, nOffsetInBlock, expected)) {
        // The piece goes back to missing, so that it is not taken for present although its data
        // was refused.
        SetPieceState(nBlock, piece, kPieceMissing);
        return kPieceRefused;
    }
    info->pieces[piece].store(kPiecePresent, std::memory_order_relaxed);
    if (info->state.load(std::memory_order_relaxed) == kBlockMissing)
        info->state.store(kBlockDownloading, std::memory_order_relaxed);
    // 3, 4.
    HavePiece(nBlock, piece, pPerson);
    AddBytesDownloaded(expected, false);
    PieceResult result = kPieceStored;
    bool all = true;
    const uint32_t n = GetNumPieces(nBlock);
    for (uint32_t p = 0; p < n && all; ++p)
        all = info->pieces[p].load(std::memory_order_relaxed) == kPiecePresent;
    if (all) {
        // Until the hash table has been checked, IsBlockComplete passes every film block. Such
        // blocks are accepted for now and checked again by IsBlockHashComplete when the table is
        // ready.
        const bool verified = CFileSessionEnv::GetSettings().bNotVerifyHashBlock || IsBlockComplete(nBlock);
        if (verified) {
            HaveBlock(nBlock, pPerson);
            SetBlockState(nBlock, kBlockComplete);
            // HaveBlock has to mark the hash block complete first, because IsBlockHashComplete
            // looks at the states of all hash blocks before it sums the table.
            if (IsHashBlock(nBlock)) IsBlockHashComplete();
            // The first block carries the file header, from which the byte rate and the index
            // offset are read.
            if (nBlock == 0) GetFileIndexOffsetAndRate(nullptr);
            result = kPieceBlockVerified;
        } else {
            FailBlock(nBlock, pPerson);
            result = kPieceBlockFailed;
        }
    }
    // 10.
    FlushPieceBuffers(nBlock, piece);
    // IsFinish sets m_bFileComplete itself, so the old value is read first. A film that was
    // already complete does not run OnFinish again.
    const bool wasComplete = m_bFileComplete;
    if (IsFinish() && !wasComplete) OnFinish();
    return result;
}

void CFileSession::HavePiece(uint32_t nBlock, uint32_t nPiece, CPerson* pPerson) {
    // One request is settled by the arrival, and the other peers asked for this piece are told to
    // cancel.
    DelPieceRequestNum(nBlock, nPiece);
    PeersSendCancel(nBlock, nPiece, pPerson);
    // Index progress is rechecked only while it is unfinished and only for blocks at or behind the
    // index start. The test against m_nBlockNum keeps hash blocks out, as their numbers would pass
    // the lower bound.
    if (m_u64IndexOffset && nBlock < m_nBlockNum && nBlock >= m_nIndexBlock && !m_bIndexComplete) {
        uint32_t b, p;
        bool blocks;
        m_bIndexComplete = CheckIsIndexDataComplete(b, p, blocks);
        m_nIndexBlock = b;
        m_nIndexPiece = p;
        m_bIndexBlocksComplete = blocks;
        // When loose pieces may reach the player, a complete index sends the playing position back
        // to the film's start. With bCrc2Player this waits until whole blocks are verified, and
        // HaveBlock does it.
        if (m_bIndexComplete && !CFileSessionEnv::GetSettings().bCrc2Player) {
            m_nPlayBlock = 0;
            m_nPlayPiece = 0;
            RecheckCompleteBlockNumFromBaseIndex(true);
        }
    }
}

// Succeeds only when the whole block could be read; a block number without a size fails at once.
bool CFileSession::ReadBlockFromStorage(uint32_t nBlock, uint8_t* pOut) {
    const uint32_t size = GetBlockSize(nBlock);
    return size && ReadDataFromFile(pOut, size, uint64_t(nBlock) * kBlockSize) == size;
}

// Lays the block's waiting buffers over its stored bytes; bFromStorageOnly tells that no
// buffer was found and the whole block came from storage.
bool CFileSession::AssembleBlock(uint32_t nBlock, uint8_t* pOut, bool& bFromStorageOnly) {
    const uint64_t start = uint64_t(nBlock) * kBlockSize;
    const uint32_t size = GetBlockSize(nBlock);
    const uint64_t end = start + size;
    std::vector<CBuffer*> mine;
    // Picks the waiting buffers that start inside this block. They come out in offset order, as
    // WritePiece keeps the list sorted.
    for (CBuffer* b : m_vecPieceBuffers)
        if (b->GetOffset() >= start && b->GetOffset() < end) mine.push_back(b);
    bFromStorageOnly = mine.empty();
    const uint32_t pieces = GetNumPieces(nBlock);
    uint32_t stored = 0;
    // With at least as many buffers as pieces, storage is not read. Should some of them be
    // duplicates, the covered list still shows the gap and the call fails.
    if (mine.size() < pieces) {
        // Pieces written earlier lie in storage; the block's tail may not be there yet when
        // its last pieces still wait in memory, so a short read is fine if they cover it.
        stored = ReadDataFromFile(pOut, size, start);
        if (bFromStorageOnly && stored != size) return false;
    }
    std::vector<bool> covered(pieces, false);
    // A piece counts as read from storage only if its last byte lies within the bytes read. With
    // three of four pieces stored, pieces 0 to 2 are covered and piece 3 needs a buffer.
    for (uint32_t p = 0; p < pieces; ++p) covered[p] = uint64_t(p) * kPieceSize + GetPieceSize(nBlock, p) <= stored;
    for (CBuffer* b : mine) {
        const uint64_t at = b->GetOffset() - start;
        // Clipped so that a buffer running past the block's end cannot write beyond the output.
        const uint32_t n = uint32_t(std::min<uint64_t>(uint64_t(b->GetDataLen()), end - b->GetOffset()));
        std::memcpy(pOut + at, b->GetBuffer(), n);
        if (at % kPieceSize == 0 && n >= GetPieceSize(nBlock, uint32_t(at / kPieceSize)))
            covered[at / kPieceSize] = true;
    }
    return std::all_of(covered.begin(), covered.end(), [](bool c) { return c; });
}

// Checks a block from its waiting buffers and storage, using the shared m_pBlockBuf, whose former
// contents are lost. While no verified hash table exists it returns true, unlike the overload that
// takes the data, which returns false then.
bool CFileSession::IsBlockComplete(uint32_t nBlock) {
    if (!m_bBlockHashOK || IsHashBlock(nBlock)) return true;
    if (nBlock >= m_nBlockNum || !m_pBlockBuf) return false;
    bool fromStorage = false;
    if (!AssembleBlock(nBlock, m_pBlockBuf, fromStorage)) return false;
    // Deciphering applies only if the whole block came from storage, since waiting buffers hold
    // the bytes as they arrived.
    const bool enciphered = fromStorage && IsBlockEnciphered(nBlock) && m_bEncBlockOnDisk[nBlock];
    if (enciphered) CipherBlock(m_pBlockBuf, GetBlockSize(nBlock), false);
    const bool ok = IsBlockComplete(nBlock, m_pBlockBuf);
    // After a failure the block is no longer taken as enciphered on disk, so the next check hashes
    // the stored bytes as they lie.
    if (!ok && enciphered) m_bEncBlockOnDisk[nBlock] = false;
    return ok;
}

bool CFileSession::IsBlockComplete(uint32_t nBlock, const uint8_t* pData) {
    if (!m_bBlockHashOK) return false;
    if (IsHashBlock(nBlock)) return true;
    if (nBlock >= m_nBlockNum || !pData) return false;
    CSHA1Wrapper sha;
    sha.Add(pData, GetBlockSize(nBlock));
    sha.Finish();
    SHA1_V h;
    sha.GetHash(h);
    // Digests lie one after another in the table; block 3, for example, uses bytes 60 to 79.
    return std::memcmp(h, m_pBlockHashes + size_t(nBlock) * 20, 20) == 0;
}

int CFileSession::HaveBlock(uint32_t nBlock, CPerson*) {
    // The states are set first because both the run of complete blocks and the index check below
    // read them.
    SetBlockAndPieceState(nBlock, kBlockComplete);
    ++m_nUnsavedBlocks;
    // The run from the playing position can only grow when a block completes, so it is extended
    // without a reset.
    RecheckCompleteBlockNumFromBaseIndex(false);
    if (m_u64IndexOffset && nBlock < m_nBlockNum && nBlock >= m_nIndexBlock && !m_bIndexBlocksComplete) {
        uint32_t b, p;
        bool blocks;
        m_bIndexComplete = CheckIsIndexDataComplete(b, p, blocks);
        m_nIndexBlock = b;
        m_nIndexPiece = p;
        m_bIndexBlocksComplete = blocks;
        // This is the counterpart of the step in HavePiece: with bCrc2Player the playing position
        // returns to the start once the index blocks are complete as a whole.
        if (blocks && CFileSessionEnv::GetSettings().bCrc2Player) {
            m_nPlayBlock = 0;
            m_nPlayPiece = 0;
            RecheckCompleteBlockNumFromBaseIndex(true);
        }
    }
    PeersSendHave(nBlock);
    return 1;
}

// Accepts the hash table once its blocks are all present and the SHA-1 over it equals m_InfoHash.
// It then rechecks the film blocks that were accepted without a check.
bool CFileSession::IsBlockHashComplete() {
    if (m_bBlockHashOK) return true;
    for (uint32_t k = 0; k < m_nHashBlockNum; ++k)
        if (m_pBlockInfo[m_nBlockNum + k].state.load(std::memory_order_relaxed) != kBlockComplete)
            return false;
    CSHA1Wrapper sha;
    sha.Add(m_pBlockHashes, size_t(m_nBlockNum) * 20);
    sha.Finish();
    SHA1_V h;
    sha.GetHash(h);
    if (std::memcmp(h, m_InfoHash, 20) != 0) {
        // A mismatch does not tell which hash block is wrong, so all of them are fetched again.
        for (uint32_t k = 0; k < m_nHashBlockNum; ++k)
            SetBlockAndPieceState(kHashBlockBase + k, kBlockMissing);
        return false;
    }
    gHashDB2.saveHash2Block(m_strHashText.c_str(), m_pBlockHashes, m_nBlockNum * 20);
    // Must be set before the loop, since IsBlockComplete passes every block while the flag is
    // false and the recheck would find nothing.
    m_bBlockHashOK = true;
    for (uint32_t n = 0; n < m_nBlockNum; ++n) {
        if (m_pBlockInfo[n].state.load(std::memory_order_relaxed) != kBlockComplete) continue;
        if (!IsBlockComplete(n)) {
            SetBlockAndPieceState(n, kBlockMissing);
            ReleaseBadBlockBuffers(n);
            ++m_nBadBlocks;
        }
    }
    if (!m_bHeaderComplete) CheckIsFileHeadDowned();
    return true;
}

// Makes a failed block fetchable again, discards its waiting data and records the peer that sent
// the last piece as a bad source.
void CFileSession::FailBlock(uint32_t nBlock, CPerson* pPerson) {
    SetBlockAndPieceState(nBlock, kBlockMissing);
    ReleaseBadBlockBuffers(nBlock);
    RememberBadSource(pPerson, nBlock);
    ++m_nBadBlocks;
    fprintf(stderr, "film %s: block %u failed its check and is fetched again\n",
            m_strHashText.c_str(), nBlock);
}

void CFileSession::ReleaseBadBlockBuffers(uint32_t nBlock) {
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
    // The header state rests on the first two blocks, so losing either one makes
    // CheckIsFileHeadDowned test them again.
    if (nBlock < 2) m_bHeaderComplete = false;
}

void CFileSession::HaveBadBlock(uint32_t nBlock) {
    BLOCK_INFO* info = Info(nBlock);
    if (!info) return;
    // In a finished film the block keeps its complete state and only gets the bad mark, which lets
    // OnPieceArrived and WritePiece accept replacement pieces.
    if (m_bFileComplete && nBlock < m_nBlockNum) info->bad = 1;
    PeersSendBadBlockNotify(nBlock);
}

void CFileSession::OnBadBlockCheck(uint32_t nBlock) {
    BLOCK_INFO* info = Info(nBlock);
    if (!info || info->state.load(std::memory_order_relaxed) != kBlockComplete) return;
    if (IsBlockComplete(nBlock)) return;
    // An unfinished film gives the block up and fetches it again. A finished one keeps its states
    // and relies on the bad mark that HaveBadBlock sets.
    if (!(m_bFileComplete && m_bBlockHashOK)) {
        SetBlockAndPieceState(nBlock, kBlockMissing);
        ReleaseBadBlockBuffers(nBlock);
    }
    HaveBadBlock(nBlock);
}

void CFileSession::OnBlockDiscard(uint32_t nFirstBlock, uint32_t nCount) {
    // The 64-bit counter keeps the end from wrapping: first block 4294967290 with a count of 10
    // ends at 4294967300, not at 4.
    for (uint64_t b = nFirstBlock; b < uint64_t(nFirstBlock) + nCount; ++b) {
        if (b >= m_nBlockNum) break;
        SetBlockAndPieceState(uint32_t(b), kBlockMissing);
        PeersSendUnHave(uint32_t(b));
    }
}

// Marks the header as present when the first two blocks are complete, or the only one in a
// one-block film. The index lookup is made just for films of more than two blocks.
void CFileSession::CheckIsFileHeadDowned() {
    if (m_bHeaderComplete) return;
    if (m_bFileComplete || IsFinish()) {
        m_bHeaderComplete = true;
        if (m_nBlockNum > 2) GetFileIndexOffsetAndRate(nullptr);
        return;
    }
    if (m_nBlockNum == 0) {
        m_bHeaderComplete = true;
        return;
    }
    const uint32_t n = std::min<uint32_t>(2, m_nBlockNum);
    for (uint32_t b = 0; b < n; ++b)
        if (m_pBlockInfo[b].state.load(std::memory_order_relaxed) != kBlockComplete) return;
    m_bHeaderComplete = true;
    if (m_nBlockNum > 2) GetFileIndexOffsetAndRate(nullptr);
}

// ---- playing position, index area, byte rate --------------------------------------------

void CFileSession::RecheckCompleteBlockNumFromBaseIndex(bool bReset) {
    if (bReset) m_nCompleteFromPlay = 0;
    while (m_pBlockInfo && uint64_t(m_nPlayBlock) + m_nCompleteFromPlay < m_nBlockNum &&
           m_pBlockInfo[m_nPlayBlock + m_nCompleteFromPlay].state.load(std::memory_order_relaxed) ==
               kBlockComplete)
        ++m_nCompleteFromPlay;
}

void CFileSession::SetPlayingPosition() {
    if (!m_pBlockInfo) return;
    const bool crc2player = CFileSessionEnv::GetSettings().bCrc2Player;
    const uint64_t pos = m_u64ReadPos.load();
    // A read position at or past the end is clamped to the last block.
    uint32_t block = uint32_t(std::min<uint64_t>(pos / kBlockSize, m_nBlockNum ? m_nBlockNum - 1 : 0));
    uint32_t piece = crc2player ? 0 : uint32_t((pos % kBlockSize) / kPieceSize);
    // The lookup is repeated while the rate is 102400, a value the fallback for unknown file types
    // also assigns, so the counter limits the attempts to 20.
    while (m_nByteRate == 102400 && m_nByteRateLookups < 20) {
        ++m_nByteRateLookups;
        GetFileIndexOffsetAndRate(nullptr);
    }
    if (m_u64IndexOffset) {
        const uint64_t pieceEnd = uint64_t(block) * kBlockSize + uint64_t(piece + 1) * kPieceSize;
        // Once the reader is in the index area and that area is complete, there is nothing left to
        // fetch there, so the position goes back to the film's start.
        if (pieceEnd >= m_u64IndexOffset && (m_bIndexBlocksComplete || (m_bIndexComplete && !crc2player))) {
            block = 0;
            piece = 0;
        }
    }
    m_nPlayBlock = block;
    m_nPlayPiece = piece;
    RecheckCompleteBlockNumFromBaseIndex(true);
    if (m_file.IsMemMode() && (!m_u64IndexOffset || m_nPlayBlock < m_nIndexBlock) &&
        !m_file.IsPlayingBlock(m_nPlayBlock))
        m_file.SetPlayingPos(uint64_t(m_nPlayBlock) * kBlockSize, m_nPlayBlock);
    // Re-planning which peers are asked for what belongs to the peer set.
}

// Returns true when the index data is present piece by piece, while bBlocksComplete asks for whole
// complete blocks. Without a usable index offset both are true and the position is 0, so nothing
// waits for an index.
bool CFileSession::CheckIsIndexDataComplete(uint32_t& nIndexBlock, uint32_t& nIndexPiece,
                                            bool& bBlocksComplete) {
    if (!m_u64IndexOffset || m_u64IndexOffset >= m_u64FileSize || !m_pBlockInfo) {
        nIndexBlock = 0;
        nIndexPiece = 0;
        bBlocksComplete = true;
        return true;
    }
    nIndexBlock = uint32_t(m_u64IndexOffset / kBlockSize);
    nIndexPiece = uint32_t((m_u64IndexOffset % kBlockSize) / kPieceSize);
    // At most ten blocks from the index start are examined. With the index in block 95 of 100,
    // that is blocks 95 to 99.
    const uint32_t last = std::min<uint32_t>(nIndexBlock + 10, m_nBlockNum);
    bool all = true;
    for (uint32_t b = nIndexBlock; b < last && all; ++b)
        all = m_pBlockInfo[b].state.load(std::memory_order_relaxed) == kBlockComplete;
    if (all) {
        bBlocksComplete = true;
        return true;
    }
    bBlocksComplete = false;
    for (uint32_t b = nIndexBlock; b < last; ++b) {
        if (m_pBlockInfo[b].state.load(std::memory_order_relaxed) == kBlockComplete) continue;
        const uint32_t n = GetNumPieces(b);
        // In the first index block the pieces before the index start do not matter; in later
        // blocks every piece is needed.
        for (uint32_t p = b == nIndexBlock ? nIndexPiece : 0; p < n; ++p)
            if (m_pBlockInfo[b].pieces[p].load(std::memory_order_relaxed) != kPiecePresent) return false;
    }
    return true;
}

void CFileSession::SetIndexOffset(uint64_t u64Offset, bool bMoveStored) {
    // An offset at or past the end is stored as 0, which stands for no index.
    if (u64Offset >= m_u64FileSize) u64Offset = 0;
    // Taken before the offset changes, so that the test below can tell whether routing to the
    // index part has only now begun.
    const bool wasRouting = IndexPartRoutes(uint64_t(m_nBlockNum ? m_nBlockNum - 1 : 0) * kBlockSize);
    m_u64IndexOffset = u64Offset;
    uint32_t b = 0, p = 0;
    bool blocks = true;
    m_bIndexComplete = CheckIsIndexDataComplete(b, p, blocks);
    m_nIndexBlock = b;
    m_nIndexPiece = p;
    m_bIndexBlocksComplete = blocks;
    // Blocks that reached the data file before the index was known move to the index part,
    // where every later read of them goes.
    if (bMoveStored && !wasRouting && IndexPartRoutes(uint64_t(m_nIndexBlock) * kBlockSize))
        MoveBlocksToIndexPart();
}

// Reads block 0 and, by the file type, derives the byte rate and for some types the index offset.
// The parameter is unused. It overwrites m_pBlockBuf, so callers must not rely on that buffer
// afterwards.
void CFileSession::GetFileIndexOffsetAndRate(const uint8_t*) {
    if (!m_pBlockInfo || !m_pBlockBuf) return;
    if (!m_bHeaderComplete && m_pBlockInfo[0].state.load(std::memory_order_relaxed) != kBlockComplete)
        return;
    if (!ReadCompleteBlock2Buffer(0, m_pBlockBuf)) return;
    const uint32_t len = GetBlockSize(0);
    std::string path = m_strSavePath;
    for (char& c : path) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](const char* s) { return path.find(s) != std::string::npos; };
    uint32_t rate = m_nByteRate, duration = 0;
    uint64_t offset = 0;
    bool indexed = false;
    // The types are searched anywhere in the lowercased path and the first match wins, so
    // film.RMVB is handled by the .rm branch.
    if (has(".rm")) {
        offset = CMediaInfo::GetRmIndexOffsetAndRate(m_pBlockBuf, len, rate, duration);
        indexed = true;
    } else if (has(".avi")) {
        rate = 153600;
    } else if (has(".wmv") || has(".wma") || has(".asf") || has(".asx")) {
        offset = CMediaInfo::GetAsfIndexOffsetAndRate(m_pBlockBuf, len, m_u64FileSize, rate, duration);
        indexed = true;
    } else if (has(".mp3")) {
        CMediaInfo::GetMp3Rate(m_pBlockBuf, len, m_u64FileSize, rate);
    } else if (has(".mkv")) {
        offset = CMediaInfo::GetMkvIndexOffsetAndRate(m_pBlockBuf, len, m_u64FileSize, rate);
        indexed = true;
    } else if (has(".mp4")) {
        // For this type and for FLV only the rate is taken over; indexed stays false and the index
        // offset is left as it was.
        CMediaInfo::GetMp4IndexOffsetAndRate(m_pBlockBuf, len, m_u64FileSize, rate, duration);
    } else if (has(".flv") || has(".f4v")) {
        uint32_t scriptEnd = 0;
        bool video = false, audio = false;
        CMediaInfo::GetFlvIndexOffsetAndRate(m_pBlockBuf, len, m_u64FileSize, rate, duration,
                                             scriptEnd, video, audio);
    } else {
        rate = m_u64FileSize > 10240000 ? 102400 : 30720;
    }
    m_nByteRate = rate;
    // SetIndexOffset is called only on a change, as it recomputes the index state and may move
    // stored blocks.
    if (indexed && offset != m_u64IndexOffset) SetIndexOffset(offset);
}

// ---- piece request counts ---------------------------------------------------------------

uint32_t CFileSession::AddPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t nQueued) {
    // The key packs the block into the upper 32 bits and the piece into the lower, so block 1,
    // piece 2 becomes 0x100000002. The first request for a piece creates its entry.
    PIECE_REQUEST_INFO& r = m_mapPieceRequest[(uint64_t(nBlock) << 32) | nPiece];
    if (r.nCount < 255) ++r.nCount;
    // Each queued request pushes the due time 200 ms further out, so with 3 queued it is 600 ms
    // from now. A repeated request replaces the earlier due time.
    r.dwDueTick = GetTickCount() + 200 * nQueued;
    return r.nCount;
}

uint32_t CFileSession::DelPieceRequestNum(uint32_t nBlock, uint32_t nPiece) {
    auto it = m_mapPieceRequest.find((uint64_t(nBlock) << 32) | nPiece);
    if (it == m_mapPieceRequest.end()) return 0;
    // The entry is erased when its count reaches 0, so an entry in the map stands for at least one
    // open request.
    if (--it->second.nCount == 0) {
        m_mapPieceRequest.erase(it);
        return 0;
    }
    return it->second.nCount;
}

// Gives 0 and a due tick of 0 for a piece without requests. It uses find, so asking does not
// create an entry.
uint32_t CFileSession::GetPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t& dwDue) const {
    auto it = m_mapPieceRequest.find((uint64_t(nBlock) << 32) | nPiece);
    if (it == m_mapPieceRequest.end()) {
        dwDue = 0;
        return 0;
    }
    dwDue = it->second.dwDueTick;
    return it->second.nCount;
}
