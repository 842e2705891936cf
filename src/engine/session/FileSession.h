// One film being fetched, played and shared: its geometry and block states, verification,
// storage, progress file, index locator use, life cycle and the reader interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "engine/core/EngineServices.h"
#include "engine/session/FilmProgress.h"
#include "engine/session/IMemFileListener.h"
#include "engine/session/VODFile.h"
#include "port/PortEvent.h"
#include "port/RefBase.h"

class CBuffer;
class CMyFileDataIO;
class CPerson;
class CPortThread;

// One film block or hash block. State and piece states are read by the reader's thread
// too, so they are atomic (relaxed: each value stands alone).
struct BLOCK_INFO {
    std::atomic<uint8_t> state{0};    // 1 missing, 3 downloading, 4 complete (0 while opening)
    uint8_t bad = 0;                  // complete block a peer found bad while the film is complete
    std::atomic<uint8_t>* pieces = nullptr;  // 64 piece states: 1 missing, 3 requested, 4 present
    uint32_t fame = 0;                // connected peers that announced the block
};

// A whole block read from storage to serve peers.
struct BLOCK_READING_INFO {
    uint32_t nUsers = 0;
    uint32_t nHits = 0;
    CBuffer* pBuffer = nullptr;
};

// How many peers were asked for one piece, and when the last request is due.
struct PIECE_REQUEST_INFO {
    uint8_t nCount = 0;
    uint32_t dwDueTick = 0;
};

struct FILE_SESSION_TIMER {
    uint16_t nId = 0;
    bool bEnabled = false;
    bool bTick64 = true;
    uint32_t dwInterval = 0;
    uint64_t u64LastTick = 0;
    bool bFired = false;  // false until the first firing
};

class CFileSession : public IFileSessionBase,
                     public IMemFileListener,
                     public CRefBase,
                     public IEngineFileSession {
public:
    // Geometry.
    static constexpr uint32_t kBlockSize = 262144;
    static constexpr uint32_t kPieceSize = 4096;
    static constexpr uint32_t kPiecesPerBlock = 64;
    static constexpr uint32_t kMaxHashBlocks = 16;
    static constexpr uint32_t kHashBlockBase = 0xFFFFFFF0u;  // hash block k travels as k - 16
    // The progress file stores 32-bit offsets: films of this size and more are refused.
    static constexpr uint64_t kMaxFilmSize = 0xFFFFFFFFull - kBlockSize;
    // Free space the device keeps beyond the film before memory mode is chosen.
    static constexpr uint64_t kSpareDiskBytes = 102400000;

    enum { kStateCreated = 0, kStateOpenFailed = 1, kStateOpening = 3, kStateRunning = 6,
           kStateCompleteAtOpen = 7, kStateDestroyRequested = 8, kStateDestroyed = 9 };
    enum { kBlockMissing = 1, kBlockDownloading = 3, kBlockComplete = 4 };
    enum { kPieceMissing = 1, kPieceRequested = 3, kPiecePresent = 4 };

    // Results of OnPieceArrived.
    enum PieceResult { kPieceStored = 0, kPieceDuplicate, kPieceDropped, kPieceRefused,
                       kPieceBlockVerified, kPieceBlockFailed };

    CFileSession();

    // ---- IFileSessionBase (any thread; the reader's thread for the reads) ----
    int Pause() override;
    int Resume() override;
    void SetBufferingPointer(uint64_t u64Position, int nLength) override;
    int GetBufferingPercent() override;
    int SetFilePointer(uint64_t u64Position) override;
    int ReadFile(unsigned char* pBuffer, int nLength) override;
    int DestroyRequest(bool bDeleteFiles) override;
    void OnDestroyConfirmed() override;
    bool IsFileHeaderComplete(int& nPercent) override;
    void GetFlowRpt(uint64_t& u64Have, uint64_t& u64Uploaded, uint32_t& dwDownRate,
                    uint32_t& dwUpRate, uint32_t& dwPercent, int& n1, int& n2, int& n3,
                    int& n4) override;
    int GetAllConnInfo(char* pText, int& nLength) override;
    bool IsMemFile() override { return m_bMemFile; }
    void SetMaxConnNum(int) override {}
    int64_t GetDataID() override { return 0; }
    void ChangeSourceURL(const char*) override {}
    void SetLiveSessionInfo(int, int, int, int, bool, bool) override {}

    // ---- IMemFileListener (session thread) ----
    void OnBlockDiscard(uint32_t nFirstBlock, uint32_t nCount) override;

    // ---- Set-up by the engine, before message FSM_MSG_ACCEPT_SESSION ----
    void SetMaxConnection(int nMax) { m_nMaxConnection = nMax; }
    // False (and 20 zero bytes) for an unreadable text.
    bool SetInfoHashByHashString(const char* pHashText);
    void SetSaveFilePath(const char* pPath, uint64_t u64Size);
    void SetSink(IFileSessionSink* pSink) { m_pSink = pSink; }
    void SetMemFileFlag(bool bMemFile) { m_bMemFile = bMemFile; }
    // The pool thread (a CFileSessionMgrThread) whose loop runs this session.
    void SetFileSessionMgrThread(CPortThread* pThread) { m_pMgrThread = pThread; }
    CPortThread* GetFileSessionMgrThread() const { return m_pMgrThread; }
    void SetDownloadMode(int nMode) { m_nDownloadMode = nMode; }

    // ---- IEngineFileSession: how the engine core and its pool thread drive the film ----
    // Messages carry static_cast<IEngineFileSession*>(session) as their target.
    IFileSessionBase* GetFileSessionBase() override { return this; }
    const std::string& GetHashText() const override { return m_strHashText; }
    int AddRef() override { return CRefBase::AddRef(); }
    int Release() override { return CRefBase::Release(); }
    void init() override;    // message FSM_MSG_ACCEPT_SESSION
    void deinit() override;  // after FSM_MSG_DESTROY_SESSION
    // Timers, examined on every turn of the session's thread.
    void RunCallBack(long nSeconds, uint64_t u64Tick) override;
    void ForceAnnounce() override { AddTrackerAnnounceTask(true, 0, false); }
    void OnTrackerReply(const unsigned char* pData, int nLength, int nOverTcp);
    // Every message addressed to this film (1624, 1631, 1632, 1637, 1646, 1647, 1648, 2194).
    int OnSessionThreadMsg(tagPortThreadMsg& msg) override;
    bool IsDownloading() override { return m_nState >= 2 && m_nState <= 7; }
    void GetRTTAndConn(int& nRtt, int& n1, int& n2, int& n3) override;

    // Posts (id, wParam, lParam, this session) to the session's thread, the message holding one
    // reference on the session; 0 without a thread.
    int PostFileSessionThreadMessage(int32_t nMsgID, intptr_t wParam, intptr_t lParam);
    int OnSessionThreadMsg(int32_t nMsgID, intptr_t wParam, intptr_t lParam);
    intptr_t AsMsgTarget() { return reinterpret_cast<intptr_t>(static_cast<IEngineFileSession*>(this)); }
    static CFileSession* FromMsgTarget(intptr_t p) {
        return p ? static_cast<CFileSession*>(reinterpret_cast<IEngineFileSession*>(p)) : nullptr;
    }

    // ---- Session thread: life cycle ----
    void OnTimer(uint16_t nId);
    void DoPause();
    void DoResume();
    void DoDestroyFileSessionRequest(IFileSessionSink* pSink, bool bDeleteFiles);
    void DoDestroyFileSessionConfirm();
    void DestroyFileSession(bool bDeleteFiles);
    void OnFinish();
    void DoFinishFileSession();
    void ReadFileInternal(unsigned char* pBuffer, int& nLength);

    // ---- Geometry and state (block numbers accept the hash-block range) ----
    void SetFileSize(uint64_t u64Size, bool bKeep);
    uint32_t GetNumBlocks() const { return m_nBlockNum; }
    uint32_t GetBlockHashBlockNum() const { return m_nHashBlockNum; }
    uint32_t GetNumPieces(uint32_t nBlock) const;
    uint32_t GetBlockSize(uint32_t nBlock) const;
    uint32_t GetPieceSize(uint32_t nBlock, uint32_t nPiece) const;
    int64_t GetPieceOffset(uint32_t nBlock, uint32_t nPiece) const;
    uint64_t GetFileSize() const { return m_u64FileSize.load(std::memory_order_relaxed); }
    uint32_t GetBlocksLeft() const;
    uint8_t GetBlockState(uint32_t nBlock, bool& bBad) const;
    uint8_t GetPieceState(uint32_t nBlock, uint32_t nPiece) const;
    void SetBlockState(uint32_t nBlock, uint8_t nState);
    void SetPieceState(uint32_t nBlock, uint32_t nPiece, uint8_t nState);
    void SetBlockAndPieceState(uint32_t nBlock, uint8_t nState);
    uint8_t CheckBlockState(uint32_t nBlock);
    bool IsFinish();
    uint32_t GetDownloadPercentage(uint64_t& u64Have) const;
    bool IsBlockNumber(uint32_t nBlock) const { return BlockIndex(nBlock) >= 0; }

    // ---- Arrival and verification ----
    // What the peer code does with one received piece (checks, store, verify, flush,
    // finish). len may carry a CRC-32 (+4) or MD5 (+16) trailer of the data.
    PieceResult OnPieceArrived(CPerson* pPerson, uint32_t nBlock, uint32_t nOffsetInBlock,
                               const uint8_t* pData, uint32_t nLen);
    int WritePiece(const uint8_t* pData, uint32_t nBlock, uint32_t nOffsetInBlock, uint32_t nLen);
    void HavePiece(uint32_t nBlock, uint32_t nPiece, CPerson* pPerson);
    bool IsBlockComplete(uint32_t nBlock);
    bool IsBlockComplete(uint32_t nBlock, const uint8_t* pData);
    int HaveBlock(uint32_t nBlock, CPerson* pPerson);
    bool IsBlockHashComplete();
    void HaveBadBlock(uint32_t nBlock);
    // A peer asks us to check one of our complete blocks.
    void OnBadBlockCheck(uint32_t nBlock);
    void ReleaseBadBlockBuffers(uint32_t nBlock);
    void CheckIsFileHeadDowned();

    // ---- Storage ----
    bool OpenFile();
    bool WriteData2File(const uint8_t* pData, uint32_t nLen, uint64_t u64Offset, bool bMayUseIndexPart);
    uint32_t ReadDataFromFile(uint8_t* pBuffer, uint32_t nLen, uint64_t u64Offset);
    void SavePieces(bool bForce);
    void FlushPieceBuffers(uint32_t nBlock, uint32_t nPiece);
    bool ReadPieceAlign(uint32_t nBlock, uint32_t nPiece, uint32_t nMaxPieces, uint8_t* pBuffer, int& nGot);
    bool ReadCompleteBlock2Buffer(uint32_t nBlock, uint8_t* pBuffer);
    bool ReadPieceFromCache(uint8_t* pBuffer, uint32_t nBlock, uint32_t nOffset, uint32_t nLen, CPerson* pPerson);
    void ReleaseReadBlockCache(uint32_t nBlock, CPerson* pPerson);
    void CheckCachedFileBuffer();
    void CombineIndexPartFile();
    int ReOpenFileWithWriteAcl() { return 1; }

    // ---- Progress file ----
    bool SerializeProgress(CMyFileDataIO& io);
    int SaveProgress(bool bForce);
    bool LoadProgress();

    // ---- Playing position, index and byte rate ----
    void SetPlayingPosition();
    void RecheckCompleteBlockNumFromBaseIndex(bool bReset);
    bool CheckIsIndexDataComplete(uint32_t& nIndexBlock, uint32_t& nIndexPiece, bool& bBlocksComplete);
    void GetFileIndexOffsetAndRate(const uint8_t* pBuffer);
    // bMoveStored: blocks past the index that reached the data file before the index was
    // known move to the index part (not when the offset comes from the progress file, whose
    // blocks already lie where that offset puts them).
    void SetIndexOffset(uint64_t u64Offset, bool bMoveStored = true);
    uint32_t AddPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t nQueued);
    uint32_t DelPieceRequestNum(uint32_t nBlock, uint32_t nPiece);
    uint32_t GetPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t& dwDue) const;

    // ---- Announce and flow ----
    int AddTrackerAnnounceTask(bool bForce, int nEvent, bool bFlag);
    void UpdateFlow();
    void AddBytesUploaded(uint64_t n) { m_u64Uploaded += n; }
    void AddBytesDownloaded(uint64_t n, bool bSameFirewall);

    // ---- Read-only views (tests and the engine) ----
    int GetState() const { return m_nState; }
    bool IsPaused() const { return m_bPaused; }
    bool IsFileComplete() const { return m_bFileComplete; }
    bool IsBlockHashOK() const { return m_bBlockHashOK; }
    bool IsHeaderComplete() const { return m_bHeaderComplete; }
    bool IsFileWritable() const { return m_bFileWritable; }
    bool UsesIndexPart() const { return m_bUseIndexPart; }
    const uint8_t* GetInfoHash() const { return m_InfoHash; }
    const std::string& GetSaveFilePath() const { return m_strSavePath; }
    const std::string& GetRecPath() const { return m_strRecPath; }
    const std::string& GetIndexPartPath() const { return m_strIndexPartPath; }
    const uint8_t* GetBlockHashes() const { return m_pBlockHashes; }
    uint64_t GetIndexOffset() const { return m_u64IndexOffset; }
    uint32_t GetIndexBlock() const { return m_nIndexBlock; }
    uint32_t GetByteRate() const { return m_nByteRate; }
    uint32_t GetPlayBlock() const { return m_nPlayBlock; }
    uint32_t GetCompleteFromPlay() const { return m_nCompleteFromPlay; }
    bool IsTimerEnabled(uint16_t nId) const { return nId < 4 && m_timers[nId].bEnabled; }
    uint32_t GetTimerFirings(uint16_t nId) const { return nId < 4 ? m_nTimerFirings[nId].load() : 0; }
    int GetIdlePeerTimeouts() const { return m_nIdlePeerChecks; }
    size_t GetPendingPieceCount() const { return m_vecPieceBuffers.size(); }
    size_t GetCachedBlockCount() const { return m_mapBlockCache.size(); }
    uint32_t GetCachedBlockUsers(uint32_t nBlock) const {
        auto it = m_mapBlockCache.find(nBlock);
        return it == m_mapBlockCache.end() ? 0 : it->second.nUsers;
    }
    uint32_t GetBadBlockCount() const { return m_nBadBlocks; }
    CVODFile& DataFile() { return m_file; }

protected:
    ~CFileSession() override;

    // Hooks for the peer set, called on the session thread: each concerns the connected
    // peers and does nothing until a subclass that owns peers overrides it.
    virtual void PeersSendHave(uint32_t nBlock);
    virtual void PeersSendUnHave(uint32_t nBlock);
    virtual void PeersSendCancel(uint32_t nBlock, uint32_t nPiece, CPerson* pExcept);
    virtual void PeersSendBadBlockNotify(uint32_t nBlock);
    virtual void PeersCloseAll();
    virtual bool PeersRetainAfterFinish();  // true when at least one peer keeps downloading from us
    virtual void PeersTimeoutIdle();
    virtual void PeersKeepAlive();
    virtual void PeersUpdatePeerList();
    virtual void RememberBadSource(CPerson* pPerson, uint32_t nBlock);
    virtual size_t PeersCount() const { return m_vecPersons.size(); }


private:
    struct READ_REQUEST {
        unsigned char* pBuffer;
        int nLength;   // wanted, then reported
        bool bDone;
    };

    int BlockIndex(uint32_t nBlock) const;  // index into m_pBlockInfo, -1 when neither range
    BLOCK_INFO* Info(uint32_t nBlock) const;
    bool IsHashBlock(uint32_t nBlock) const { return nBlock >= kHashBlockBase && nBlock - kHashBlockBase < m_nHashBlockNum; }
    void FreeBlockInfo();
    void StartTimers();
    uint32_t ExpectedPieceLen(uint32_t nBlock, uint32_t nPiece) const { return GetPieceSize(nBlock, nPiece); }
    bool PieceAvailableForReader(uint64_t u64Pos) const;
    void OnReadRequestMsg(intptr_t wParam);
    bool IsBlockEnciphered(uint32_t nBlock) const { return m_bEncFilm && nBlock < 8; }
    void CipherBlock(uint8_t* pData, uint32_t nLen, bool bEncode) const;
    bool ReadBlockFromStorage(uint32_t nBlock, uint8_t* pOut);
    bool AssembleBlock(uint32_t nBlock, uint8_t* pOut, bool& bFromStorageOnly);
    void FailBlock(uint32_t nBlock, CPerson* pPerson);
    void ApplyProgressImage(const CFilmProgress::Image& image);
    void DeleteProgressFiles();
    void MoveBlocksToIndexPart();
    void UpdateBufferingPercent(uint32_t nBlock);
    bool IndexPartRoutes(uint64_t u64Offset) const;


    // Identity and files.
    uint8_t m_InfoHash[20];
    std::string m_strHashText;
    std::string m_strSavePath, m_strRecPath, m_strIndexPartPath;
    // Written on the session's thread while opening; readers on other threads take it as
    // one value (the block tables behind it are published by m_nState).
    std::atomic<uint64_t> m_u64FileSize;
    CVODFile m_file;
    CVODFile m_fileIndexPart;
    int m_nDownloadMode;
    int m_nMaxConnection;

    // Geometry and block state.
    uint32_t m_nBlockSize, m_nPiecesPerBlock, m_nBlockNum, m_nHashBlockNum;
    BLOCK_INFO* m_pBlockInfo;
    std::atomic<uint8_t>* m_pPieceRows;
    uint8_t* m_pBlockHashes;
    uint32_t* m_pBlockOrder[3];
    uint32_t m_nMaxBlockFame;
    uint8_t* m_pBlockBuf;
    std::vector<CBuffer*> m_vecPieceBuffers;
    std::map<uint64_t, PIECE_REQUEST_INFO> m_mapPieceRequest;  // (block << 32 | piece)
    std::map<uint32_t, BLOCK_READING_INFO> m_mapBlockCache;
    std::vector<CPerson*> m_vecPersons;
    uint32_t m_nUnsavedBlocks;
    uint32_t m_nFlushThreshold;
    uint32_t m_nBadBlocks;  // blocks that failed their check (a figure for reports)

    // Flags (read across threads).
    std::atomic<int> m_nState;
    std::atomic<bool> m_bPaused, m_bFileComplete, m_bBlockHashOK, m_bHeaderComplete;
    std::atomic<bool> m_bMemFile, m_bFileWritable, m_bDeinited;
    bool m_bDeleteFiles;
    bool m_bOpened;  // OpenFile succeeded: there are files to keep progress for
    bool m_bEncFilm, m_bIsAsf, m_bUseIndexPart;
    bool m_bEncBlockOnDisk[8];
    std::atomic<IFileSessionSink*> m_pSink;
    CPortThread* m_pMgrThread;

    // Reader.
    std::atomic<uint64_t> m_u64ReadPos;
    std::atomic<bool> m_bSeekPending;
    uint8_t* m_pReadCache;
    uint64_t m_u64ReadCachePos;
    uint32_t m_nReadCacheLen;
    CPortEvent m_evRead;
    READ_REQUEST* m_pPendingRead;  // guarded by m_evRead's mutex

    // Buffering window.
    std::atomic<uint32_t> m_nBufStartBlock, m_nBufStartPiece, m_nBufBlockCount, m_nBufPieceCount;
    std::atomic<int> m_nBufferingPercent;

    // Playing position and index.
    uint32_t m_nPlayBlock, m_nPlayPiece, m_nCompleteFromPlay;
    uint32_t m_nByteRate;
    uint32_t m_nByteRateLookups;
    uint64_t m_u64IndexOffset;
    uint32_t m_nIndexBlock, m_nIndexPiece;
    bool m_bIndexComplete, m_bIndexBlocksComplete;
    uint32_t m_nHighestStoredBlock;

    // Timers and flow.
    FILE_SESSION_TIMER m_timers[4];
    // Counts read by other threads (the figures' views); each stands alone.
    std::atomic<uint32_t> m_nTimerFirings[4];
    std::atomic<int> m_nIdlePeerChecks;
    uint64_t m_u64LastTick;
    uint32_t m_nAnnounceInterval;
    uint64_t m_u64LastAnnounceTick;
    int m_nLastAnnounceEvent;
    uint64_t m_u64StartTick;
    std::atomic<uint64_t> m_u64Uploaded;
    uint64_t m_u64Downloaded, m_u64DownloadedSameFw;
    std::atomic<uint32_t> m_nDownRate, m_nUpRate;
    int32_t m_nInBudget, m_nOutBudget;
    std::atomic<int> m_nMinRTT;  // read by the engine's work thread
    uint64_t m_u64LastProgressSave;
};
