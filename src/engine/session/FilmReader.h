// CFilmReader: the one reader of a film: its read position, the one-block read cache, the
// buffering window, and the contract by which a reader's thread hands a read to the film's
// thread and waits for the answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/session/FilmBlockMap.h"
#include "port/PortEvent.h"

class CEngineContext;
class CFilmStorage;

// What the reader asks of its film, from the reader's thread.
class IFilmReaderHost {
 public:
  // The header test passes (the first two blocks complete and verified).
  virtual bool IsHeaderReady() = 0;
  // Posts a message to the film's thread with the film as target; 0 when there is no thread.
  virtual int PostToFilmThread(int32_t nMsgID, intptr_t wParam) = 0;

 protected:
  ~IFilmReaderHost() = default;
};

class CFilmReader {
 public:
  // A read the film's thread never answers is given up after this long (its thread has gone).
  static constexpr unsigned kReadGiveUpMs = 30000;

  // pCtx: the engine whose settings apply (null: the defaults, or a test's).
  explicit CFilmReader(const CFilmBlockMap& blocks, const CEngineContext* pCtx = nullptr)
      : m_blocks(blocks), m_pCtx(pCtx) {}
  ~CFilmReader();
  CFilmReader(const CFilmReader&) = delete;
  CFilmReader& operator=(const CFilmReader&) = delete;

  // ---- The reader's thread ----
  // 0 and no change for a position at or past the end; else moves there and notes a seek.
  int SetFilePointer(uint64_t u64Position);
  uint64_t GetReadPos() const { return m_u64ReadPos.load(); }
  // Bytes read into pBuffer: from the cache, then from the film's thread (waiting for its
  // answer); 0 while the header is not there or no data lies at the position (a seek is then
  // posted as message 1624).
  int ReadFile(unsigned char* pBuffer, int nLength, IFilmReaderHost& host);
  void SetBufferingPointer(uint64_t u64Position, int nLength);
  int GetBufferingPercent() const { return m_nBufferingPercent.load(); }

  // ---- The film's thread ----
  // Message 2194: answers the waiting read with fill (length in: wanted, out: given); a request
  // whose reader has gone is not touched.
  void AnswerRead(intptr_t wParam, const std::function<void(unsigned char*, int&)>& fill);
  // Reads from the position's piece to the end of its block into the cache (from storage) and
  // copies what the caller wants from it.
  void FillFromStorage(unsigned char* pBuffer, int& nLength, CFilmStorage& storage);
  // A piece of nBlock was stored: the buffering window's percent is counted again.
  void UpdateBufferingPercent(uint32_t nBlock);
  // The film is torn down: every waiting read returns, and later ones return at once.
  void TearDown();
  bool IsTornDown() const { return m_bTornDown.load(); }

 private:
  struct READ_REQUEST {
    unsigned char* pBuffer;
    int nLength;  // wanted, then given
    bool bDone;
  };
  bool PieceAvailable(uint64_t u64Pos) const;

  const CFilmBlockMap& m_blocks;
  const CEngineContext* m_pCtx;
  std::atomic<uint64_t> m_u64ReadPos{0};
  std::atomic<bool> m_bSeekPending{false};
  // The cache is written by the reader's thread and, while that thread waits for its answer,
  // by the film's thread; never by both at once.
  uint8_t* m_pReadCache = nullptr;
  uint64_t m_u64ReadCachePos = 0;
  uint32_t m_nReadCacheLen = 0;
  CPortEvent m_evRead;
  READ_REQUEST* m_pPendingRead = nullptr;  // under m_evRead's mutex
  std::atomic<bool> m_bTornDown{false};    // written under m_evRead's mutex

  // Buffering window.
  std::atomic<uint32_t> m_nBufStartBlock{0}, m_nBufStartPiece{0}, m_nBufBlockCount{0}, m_nBufPieceCount{0};
  std::atomic<int> m_nBufferingPercent{0};
};
