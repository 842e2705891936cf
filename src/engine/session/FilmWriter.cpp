// A film's writer thread: positioned writes of queued runs, readable until reaped.
#include "engine/session/FilmWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <system_error>

CFilmWriter::~CFilmWriter() { Stop(); }

bool CFilmWriter::Queue(int fd, uint64_t u64FileAt, uint64_t u64FilmOffset, uint32_t nBlock, const uint8_t* pData,
                        uint32_t nLen) {
  if (fd < 0 || !pData || nLen == 0) return false;
  std::unique_lock<std::mutex> g(m_mx);
  if (!m_thread.joinable()) {
    m_bStop = false;
    try {
      m_thread = std::thread([this] { ThreadMain(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  // A disk slower than the network: the film waits here rather than holding the film in memory.
  m_cvDone.wait(g, [this] { return m_nQueuedBytes < kMaxQueuedBytes; });
  g.unlock();
  auto run = std::make_unique<Run>();
  run->fd = fd;
  run->u64FileAt = u64FileAt;
  run->u64FilmOffset = u64FilmOffset;
  run->nBlock = nBlock;
  run->bytes.assign(pData, pData + nLen);
  Run* raw = run.get();
  m_runs.push_back(std::move(run));
  m_nListBytes += nLen;
  g.lock();
  m_queue.push_back(raw);
  m_nQueuedBytes += nLen;
  m_cvWork.notify_one();
  return true;
}

void CFilmWriter::ThreadMain() {
  std::unique_lock<std::mutex> g(m_mx);
  for (;;) {
    m_cvWork.wait(g, [this] { return (!m_queue.empty() && !m_bHold) || (m_bStop && m_queue.empty()); });
    if (m_queue.empty()) return;  // stopping, nothing left
    Run* run = m_queue.front();
    m_queue.pop_front();
    m_bBusy = true;
    g.unlock();
    const uint8_t* p = run->bytes.data();
    size_t left = run->bytes.size();
    off_t at = off_t(run->u64FileAt);
    int err = 0;
    while (left > 0) {
      const ssize_t n = ::pwrite(run->fd, p, left > kWriteChunk ? kWriteChunk : left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : ENOSPC;
        break;
      }
      p += n;
      left -= size_t(n);
      at += n;
    }
    // A run the system took only in part (a disk that filled) gives that room back: its block
    // is fetched again, and the film's progress file needs the room to name what was written.
    // Runs start on a piece boundary and end on one (or at the film's end): the piece the
    // write stopped in is the run's own to its end.
    if (err && at > off_t(run->u64FileAt)) {
      const off_t start = off_t(run->u64FileAt), end = start + off_t(run->bytes.size());
      const off_t upTo = std::min(end, (at + off_t(kPieceAlign) - 1) / off_t(kPieceAlign) * off_t(kPieceAlign));
      ::fallocate(run->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, start, upTo - start);
    }
    const size_t len = run->bytes.size();
    run->nErrno = err;
    // The last touch of the run: the film's thread may free it once it sees the state.
    run->state.store(err ? Run::kFailed : Run::kWritten, std::memory_order_release);
    g.lock();
    m_bBusy = false;
    m_nQueuedBytes -= len;
    m_cvDone.notify_all();
  }
}

uint32_t CFilmWriter::Overlay(uint8_t* pOut, uint64_t u64FilmOffset, uint32_t nLen, uint32_t nKnown) const {
  if (m_runs.empty() || nLen == 0) return nKnown;
  const uint64_t end = u64FilmOffset + nLen;  // film offsets stay below 2^32 plus a block
  std::vector<std::pair<uint64_t, uint64_t>> cover;
  for (const auto& run : m_runs) {
    const uint64_t rs = run->u64FilmOffset, re = rs + run->bytes.size();
    if (re <= u64FilmOffset || rs >= end) continue;
    const uint64_t s = std::max(rs, u64FilmOffset), e = std::min(re, end);
    std::memcpy(pOut + (s - u64FilmOffset), run->bytes.data() + (s - rs), size_t(e - s));
    cover.emplace_back(s - u64FilmOffset, e - u64FilmOffset);
  }
  std::sort(cover.begin(), cover.end());
  uint64_t known = nKnown;
  for (const auto& c : cover)
    if (c.first <= known) known = std::max(known, c.second);
  return uint32_t(known);
}

std::vector<uint32_t> CFilmWriter::PendingBlocks() const {
  std::vector<uint32_t> blocks;
  // A run refused since the last reap is not on disk either (its block goes missing at the
  // reap): one that turned from queued to refused just now must not count as written.
  for (const auto& run : m_runs)
    if (run->state.load(std::memory_order_acquire) != Run::kWritten) blocks.push_back(run->nBlock);
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  return blocks;
}

void CFilmWriter::Reap(Outcome& out) {
  while (!m_runs.empty()) {
    Run* run = m_runs.front().get();
    const int state = run->state.load(std::memory_order_acquire);
    if (state == Run::kQueued) break;
    if (state == Run::kWritten) {
      if (out.written.empty() || out.written.back() != run->nBlock) out.written.push_back(run->nBlock);
    } else {
      out.failed.emplace_back(run->nBlock, run->nErrno);
    }
    m_nListBytes -= run->bytes.size();
    m_runs.pop_front();
  }
}

void CFilmWriter::Drain() {
  std::unique_lock<std::mutex> g(m_mx);
  if (m_bHold && !m_queue.empty()) m_bHold = false;  // a drain never waits on a held test disk
  m_cvWork.notify_all();
  m_cvDone.wait(g, [this] { return m_queue.empty() && !m_bBusy; });
}

void CFilmWriter::Stop() {
  {
    std::lock_guard<std::mutex> g(m_mx);
    if (!m_thread.joinable()) return;
    m_bHold = false;
    m_bStop = true;
    m_cvWork.notify_all();
  }
  m_thread.join();
  std::lock_guard<std::mutex> g(m_mx);
  m_bStop = false;
  assert(m_queue.empty() && "a stopped writer has nothing queued");
}

void CFilmWriter::HoldForTest(bool bHold) {
  std::lock_guard<std::mutex> g(m_mx);
  m_bHold = bHold;
  m_cvWork.notify_all();
}
