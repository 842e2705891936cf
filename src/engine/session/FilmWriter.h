// CFilmWriter: writes a film's received bytes to its files on a thread of its own, so the film's
// thread never waits for the disk; each run stays readable from memory until the film reaps it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CFilmWriter {
 public:
  // Bytes a film may have queued before its thread waits for the disk.
  static constexpr size_t kMaxQueuedBytes = 32u << 20;
  // Bytes per positioned write: a whole block in one write costs the system more per byte than
  // a few writes of this size (measured with the peer benchmark).
  static constexpr size_t kWriteChunk = 65536;
  // Runs begin on a multiple of this in their file (a piece).
  static constexpr size_t kPieceAlign = 4096;

  // One run of bytes bound for one file. The film's thread owns it; the writer only reads its
  // bytes and sets its state.
  struct Run {
    enum State { kQueued = 0, kWritten = 1, kFailed = 2 };
    int fd = -1;
    uint64_t u64FileAt = 0;      // where in that file
    uint64_t u64FilmOffset = 0;  // where in the film (the readers' view)
    uint32_t nBlock = 0;
    std::vector<uint8_t> bytes;
    std::atomic<int> state{kQueued};
    int nErrno = 0;  // set before a kFailed state
  };
  // What a reap found finished, oldest first.
  struct Outcome {
    std::vector<uint32_t> written;                 // blocks of runs written
    std::vector<std::pair<uint32_t, int>> failed;  // blocks of runs refused, with errno
  };

  CFilmWriter() = default;
  ~CFilmWriter();
  CFilmWriter(const CFilmWriter&) = delete;
  CFilmWriter& operator=(const CFilmWriter&) = delete;

  // ---- The film's thread ----
  // Queues a copy of nLen bytes for fd at u64FileAt (the film's bytes at u64FilmOffset, of
  // nBlock); starts the thread on the first run. Waits while too many bytes are queued.
  // False when the thread cannot start (the caller writes the bytes itself).
  bool Queue(int fd, uint64_t u64FileAt, uint64_t u64FilmOffset, uint32_t nBlock, const uint8_t* pData, uint32_t nLen);
  // Lays every run not yet reaped over [u64FilmOffset, +nLen) of pOut (later runs win) and
  // answers how many bytes from the start of the range are now known, given that the first
  // nKnown already were.
  uint32_t Overlay(uint8_t* pOut, uint64_t u64FilmOffset, uint32_t nLen, uint32_t nKnown) const;
  // The blocks that have a run queued, being written or refused and not reaped yet, each once.
  std::vector<uint32_t> PendingBlocks() const;
  bool HasRuns() const { return !m_runs.empty(); }
  // Drops the finished runs (oldest first, up to the first still queued) into out.
  void Reap(Outcome& out);
  // Waits until every queued run is finished (written or refused).
  void Drain();
  // Drains and ends the thread (a later Queue starts it again).
  void Stop();

  // Test hook: the writer waits before each run until released (a disk that stalls).
  void HoldForTest(bool bHold);

 private:
  void ThreadMain();

  std::deque<std::unique_ptr<Run>> m_runs;  // the film's thread's list, oldest first
  size_t m_nListBytes = 0;                  // bytes of m_runs (the film's thread)

  std::mutex m_mx;
  std::condition_variable m_cvWork;  // the writer: a run or the stop
  std::condition_variable m_cvDone;  // the film's thread: a run finished
  std::deque<Run*> m_queue;          // waiting for the writer
  size_t m_nQueuedBytes = 0;         // bytes of runs not finished
  bool m_bBusy = false;              // the writer is writing a run
  bool m_bStop = false;
  bool m_bHold = false;
  std::thread m_thread;
};
