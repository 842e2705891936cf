// CFilmStorage: where a film's bytes live: the data file and the index part (or their memory
// caches), the pieces waiting to be written, the block cache that serves peers, the enciphered
// start blocks and the progress file.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/IFileSessionSink.h"
#include "engine/session/FilmBlockMap.h"
#include "engine/session/FilmProgress.h"
#include "engine/session/FilmWriter.h"
#include "engine/session/VODFile.h"

class CBuffer;
class CMyFileDataIO;
class IMemFileListener;

// A whole block read from storage to serve peers, with the CRC-32 of each of its pieces once
// a peer asked for it (a piece served to many peers is checksummed once).
struct BLOCK_READING_INFO {
  std::vector<const void*> users;  // the peers reading the block (each once)
  uint32_t nHits = 0;
  CBuffer* pBuffer = nullptr;
  uint64_t u64CrcKnown = 0;  // bit p: aPieceCrc[p] holds piece p's CRC-32
  uint32_t aPieceCrc[CFilmBlockMap::kPiecesPerBlock] = {};
  bool bVerified = false;  // the bytes passed the block's hash when read
};

// The piece CRCs of a block whose bytes passed the block's hash: those bytes are the film's own,
// so the CRCs hold for every later read of the block that passes the hash again.
struct VERIFIED_PIECE_CRC {
  uint64_t u64Known = 0;
  uint32_t aPieceCrc[CFilmBlockMap::kPiecesPerBlock] = {};
};

class CEngineContext;

class CFilmStorage {
 public:
  // Free space the device keeps beyond the film before memory mode is chosen.
  static constexpr uint64_t kSpareDiskBytes = kFilmSpareDiskBytes;
  // The block cache keeps at least this many entries (else twice the film's peers) before
  // it drops blocks no peer reads any more.
  static constexpr size_t kMinCachedBlocks = 8;
  // The first verified block stored makes the first progress file of a run at once; after that
  // an unforced progress rewrite waits for this many newly verified blocks and this long since
  // the last one, or for the longest age; completion, pause and close force it.
  static constexpr uint32_t kProgressMinBlocks = 10;
  static constexpr uint64_t kProgressSpacingMs = 3000;
  static constexpr uint64_t kProgressMaxAgeMs = 300000;

  // The film's info hash and hash text belong to its session, which outlives the storage.
  // pCtx: the engine whose settings apply (null: the defaults, or a test's).
  CFilmStorage(CFilmBlockMap& blocks, const uint8_t* pInfoHash, const std::string& strHashText,
               const CEngineContext* pCtx = nullptr)
      : m_blocks(blocks), m_pInfoHash(pInfoHash), m_strHashText(strHashText), m_pCtx(pCtx) {}
  ~CFilmStorage();
  CFilmStorage(const CFilmStorage&) = delete;
  CFilmStorage& operator=(const CFilmStorage&) = delete;

  // ---- Opening ----
  // The film's data file (its name also names the cache files and tells the kind of film).
  void SetSavePath(const std::string& strSavePath) { m_strSavePath = strSavePath; }
  // Sizes the block map and opens the files: the index part for a large film of an indexed
  // kind (download mode above 2), the data file, or memory caches when the film is a memory
  // film or the disk lacks room. False when a file cannot be opened.
  bool OpenFiles(int nDownloadMode, IMemFileListener* pListener);
  // After the states are known: complete start blocks of an enciphered film are enciphered on disk.
  void NoteEncipheredBlocksOnDisk();
  void SetMemFile(bool b) { m_bMemFile.store(b); }
  bool IsMemFile() const { return m_bMemFile.load(); }
  void SetOpened() { m_bOpened = true; }
  const std::string& GetSavePath() const { return m_strSavePath; }
  const std::string& GetRecPath() const { return m_strRecPath; }
  const std::string& GetIndexPartPath() const { return m_strIndexPartPath; }
  bool UsesIndexPart() const { return m_bUseIndexPart; }
  CVODFile& DataFile() { return m_file; }
  CVODFile& IndexPartFile() { return m_fileIndexPart; }
  // A block-sized work buffer (allocated by OpenFiles).
  uint8_t* WorkBuffer() const { return m_pBlockBuf; }

  // ---- The index area at the film's end ----
  uint64_t GetIndexOffset() const { return m_u64IndexOffset; }
  uint32_t GetIndexBlock() const { return uint32_t(m_u64IndexOffset / CFilmBlockMap::kBlockSize); }
  // Sets the offset (0 for one at or past the end); with bMoveStored, blocks past the index
  // that reached the data file before it was known move to the index part.
  void SetIndexOffset(uint64_t u64Offset, bool bMoveStored);

  // ---- Writing ----
  // One received piece into a waiting buffer (a hash block's bytes into the table). 1 taken.
  int WritePiece(const uint8_t* pData, uint32_t nBlock, uint32_t nOffsetInBlock, uint32_t nLen);
  bool WriteData2File(const uint8_t* pData, uint32_t nLen, uint64_t u64Offset, bool bMayUseIndexPart);
  // Hands every waiting piece to the writer (a whole block at once, enciphered where it must
  // be; a memory film writes at once); with bWait, waits until all of the film's runs reached
  // the system. A block whose bytes did not reach it is set missing. False when a write failed
  // (the failure is also kept: HasWriteFailed).
  bool WritePendingPieces(bool bWait = true);
  // Takes the writer's finished runs: blocks it could not write are set missing (and the
  // failure kept). False when one failed.
  bool CollectWrites();
  // Waits for every queued run, then CollectWrites.
  bool FinishWrites();
  CFilmWriter& Writer() { return m_writer; }
  // A write of the data file, the index part or the progress file failed (a full disk, an I/O
  // error) since the film opened or the last ClearWriteFailure.
  bool HasWriteFailed() const { return m_bWriteFailed; }
  // The file whose write failed first since then (the data file, the index part or the progress
  // file; *pProgressFile says which), empty when none did. Any thread.
  std::string GetFailedFile(bool* pProgressFile = nullptr) const;
  void ClearWriteFailure() { m_bWriteFailed = false; }
  void DropBlockBuffers(uint32_t nBlock);
  size_t GetPendingPieceCount() const { return m_vecPieceBuffers.size(); }
  // Verified blocks not yet in a saved progress file.
  void AddUnsavedBlock() {
    ++m_nUnsavedBlocks;
    ++m_nUnflushedBlocks;
  }
  uint32_t GetUnsavedBlocks() const { return m_nUnsavedBlocks; }
  // Whether the waiting pieces are written now after a piece of nBlock: verified blocks wait
  // while the piece lies near the playing position, else until a few have gathered.
  bool IsFlushDue(uint32_t nBlock, uint32_t nPlayBlock, uint32_t nCompleteFromPlay);
  // Joins the index part into the data file and deletes it.
  void CombineIndexPartFile();

  // ---- Reading ----
  uint32_t ReadDataFromFile(uint8_t* pBuffer, uint32_t nLen, uint64_t u64Offset);
  // From a piece to at most nMaxPieces pieces on, within the block and as far as pieces are
  // present and readable: waiting buffers, deciphered blocks or storage.
  bool ReadPieceAlign(uint32_t nBlock, uint32_t nPiece, uint32_t nMaxPieces, uint8_t* pBuffer, int& nGot);
  bool ReadCompleteBlock2Buffer(uint32_t nBlock, uint8_t* pBuffer);
  // A complete block assembled from waiting buffers and storage matches its hash (true for a
  // hash block or while the table is not verified).
  bool VerifyStoredBlock(uint32_t nBlock);
  // The bytes the last VerifyStoredBlock put together when it was of nBlock and read them all
  // (the work buffer: valid until the next read through it), else null.
  const uint8_t* LastCheckedBytes(uint32_t nBlock) const {
    return m_nLastChecked == static_cast<int64_t>(nBlock) ? m_pBlockBuf : nullptr;
  }
  // Peers' reads through the block cache.
  // pUser (a peer, used only as a name) becomes a user of the block's cache entry until it
  // releases it; a peer reading many pieces of one block counts once. pCrc, when given,
  // receives the CRC-32 of the bytes read (kept with the entry for a whole piece).
  bool ReadPieceFromCache(uint8_t* pBuffer, uint32_t nBlock, uint32_t nOffset, uint32_t nLen,
                          const void* pUser = nullptr, uint32_t* pCrc = nullptr);
  void ReleaseReadBlockCache(uint32_t nBlock, const void* pUser = nullptr);
  // Drops cached blocks idle for a minute, and unused ones when more than twice the peers.
  void CheckCachedFileBuffer(size_t nPeers);
  void ClearBlockCache();
  void TrimBlockCache();
  size_t GetCachedBlockCount() const { return m_mapBlockCache.size(); }
  uint32_t GetCachedBlockUsers(uint32_t nBlock) const;

  // ---- Progress file ----
  // Writes (or, for a complete film, deletes) the progress file when due or forced. The new
  // file replaces the old one only when it was written whole after the data it names; else
  // the old one stays and 0 is returned.
  // A block still on its way to the file is left out of the image.
  int SaveProgress(bool bForce, bool bFileComplete);
  // An unforced save would write now.
  bool IsProgressDue(uint64_t u64Now) const;
  // Marks the complete runs of the progress file; false when there is none or it is refused.
  // u64IndexOffset receives the index offset it names (the caller sets it).
  bool LoadProgress(bool bFileComplete, uint64_t& u64IndexOffset);
  bool SerializeProgress(CMyFileDataIO& io, bool bFileComplete, uint64_t& u64IndexOffset);
  void DeleteProgressFiles();
  // The room a progress write needs is taken while the film runs, before a full file system
  // could refuse it: the temporary copy is made ahead holding the pages of the largest image the
  // film can have, each image is written into it in place and swapped with the progress file
  // (which then holds the room for the next one). Taken at opening (after the progress file was
  // read) and kept after each write; false when the file system refused it. Given back (the
  // temporary copy deleted) when the film's files close. Until the first progress file exists a
  // second, unnamed file is held with the same room: the first write turns the temporary copy
  // into the progress file, and the spare becomes the next copy, so a file system that runs out
  // of free files (inodes) meanwhile still takes every write. With neither left, the progress
  // file is written in place.
  bool KeepProgressRoom();
  // A complete film's progress file goes only once its finish is recorded in the hash library:
  // until then (a full file system refused the record) it is written naming every block, so
  // the next run does not start over.
  void SetFinishRecorded(bool b) { m_bFinishRecorded = b; }
  bool IsFinishRecorded() const { return m_bFinishRecorded; }
  void GiveProgressRoomBack();
  // Bytes of the largest image of this film: every block a run of its own.
  uint64_t ProgressRoomBytes() const;
  // Verified blocks on disk that the last progress write could not name (0 after a write that
  // named them all): the next run fetches them again.
  uint32_t GetBlocksLostToProgress() const { return m_nLostToProgress; }

  // Closes both files; an empty index part is deleted. False when the data file's last bytes
  // could not be written.
  bool CloseFiles();
  void Release();  // waiting buffers and the block cache (the film's end)

 private:
  bool IndexPartRoutes(uint64_t u64Offset) const;
  // Notes a failed write of strFile (the first one since the last ClearWriteFailure is kept:
  // GetFailedFile).
  void NoteWriteFailure(const char* pWhat, uint32_t nBlock, const std::string& strFile);
  // The file nBlock lives in: the data file or the index part.
  const std::string& BlockFilePath(uint32_t nBlock) const;
  // The temporary copy, opened for writing: kept, the spare named as it, or made. -1 (errno) on
  // failure.
  int OpenTemporaryCopy();
  // Gives the spare file strPath as its name; false when there is none or it cannot be linked.
  bool NameSpareFile(const std::string& strPath);
  // Writes the image into the temporary copy in place and swaps it with the progress file.
  bool WriteProgressImage(const uint8_t* pData, size_t nLen);
  // Blocks the film holds on disk that an image would name (complete, not on their way).
  uint32_t CountNameableBlocks() const;
  bool IsBlockEnciphered(uint32_t nBlock) const { return m_bEncFilm && nBlock < 8; }
  void CipherBlock(uint8_t* pData, uint32_t nLen, bool bEncode) const;
  bool ReadBlockFromStorage(uint32_t nBlock, uint8_t* pOut);
  bool AssembleBlock(uint32_t nBlock, uint8_t* pOut, bool& bFromStorageOnly);
  void MoveBlocksToIndexPart();
  // Block cache slots: a dropped entry's block-sized buffer is kept for the next miss.
  CBuffer* TakeCacheSlot();
  void FreeCacheSlot(CBuffer* pBuffer);
  uint32_t CachedPieceCrc(BLOCK_READING_INFO& entry, uint32_t nOffset, uint32_t nLen) const;
  // Frees a cache entry's buffer, keeping the piece CRCs of verified bytes for the next read.
  void DropCacheEntry(std::map<uint32_t, BLOCK_READING_INFO>::iterator it);
  void ApplyProgressImage(const CFilmProgress::Image& image, uint64_t& u64IndexOffset);

  CFilmBlockMap& m_blocks;
  const uint8_t* m_pInfoHash;
  const std::string& m_strHashText;
  const CEngineContext* m_pCtx;
  std::string m_strSavePath, m_strRecPath, m_strIndexPartPath;
  CVODFile m_file;
  CVODFile m_fileIndexPart;
  std::atomic<bool> m_bMemFile{false};
  bool m_bOpened = false;  // the film opened: there are files to keep progress for
  bool m_bEncFilm = false;
  bool m_bUseIndexPart = false;
  bool m_bWriteFailed = false;
  mutable std::mutex m_failedFileLock;
  std::string m_strFailedFile;           // see GetFailedFile
  bool m_bFailedFileIsProgress = false;  // it is the progress file
  int m_nSpareFd = -1;                   // the unnamed spare for the temporary copy (see KeepProgressRoom)
  bool m_bEncBlockOnDisk[8] = {};
  uint8_t* m_pBlockBuf = nullptr;
  int64_t m_nLastChecked = -1;              // the block VerifyStoredBlock last put together in m_pBlockBuf
  std::vector<CBuffer*> m_vecPieceBuffers;  // by offset
  std::map<uint32_t, BLOCK_READING_INFO> m_mapBlockCache;
  // Piece CRCs of blocks that left the cache (by block): a peer behind the others reads such a
  // block again and is served without checksumming its pieces again.
  std::map<uint32_t, VERIFIED_PIECE_CRC> m_mapVerifiedCrc;
  std::vector<CBuffer*> m_vecFreeCacheSlots;
  size_t m_nCachePeers = 0;  // the film's peers at the last cache check
  uint64_t m_u64IndexOffset = 0;
  uint32_t m_nUnsavedBlocks = 0;
  // Verified blocks since the waiting pieces were last handed to the writer: what IsFlushDue
  // counts, so that pieces go out in runs as blocks complete, whatever the progress file's pace.
  uint32_t m_nUnflushedBlocks = 0;
  uint32_t m_nFlushThreshold = 2;
  uint64_t m_u64LastProgressSave = 0;
  bool m_bProgressSaved = false;  // a progress file was written in this run
  uint32_t m_nNamedOnDisk = 0;     // blocks the progress file on disk names (this run's view)
  uint32_t m_nLostToProgress = 0;  // see GetBlocksLostToProgress
  uint32_t m_nLostSaid = 0;        // the most blocks said to be lost so
  bool m_bFinishRecorded = false;
  bool m_bAsyncWrites = false;    // file writes go through m_writer
  CFilmWriter m_writer;
};
