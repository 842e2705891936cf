// Segment jobs on "mkvTomp4" queues, the segment list and its look-up.
#include "media/remux/TransCodecManager.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "media/FileSessionSink.h"
#include "media/FileSessionSinkRegistry.h"
#include "media/TransmitLayerSink.h"
#include "media/VxFilmFile.h"
#include "media/remux/Remuxer.h"
#include "ui/DispatchQueue.h"
#include "ui/Semaphore.h"

namespace {

std::atomic<double> g_keyFrameWaitSeconds{8.0};
std::atomic<double> g_abortWaitSeconds{4.0};
// How much longer than its stop's two waits a job waits for the run before it.
constexpr double kPreviousRunGraceSeconds = 10.0;

std::mutex g_hookMutex;
std::function<void()> g_runReturnedHook;

void RunReturned() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(g_hookMutex);
    hook = g_runReturnedHook;
  }
  if (hook) hook();
}

}  // namespace

// What the manager and one background job share. The job touches nothing else of the manager.
struct TransCodecManager::Job {
  // Set when the job is made, read by the job and by the main thread.
  std::string source;
  int64_t start = 0;

  std::atomic<bool> stop{false};     // the stop request of this job
  std::atomic<bool> aborted{false};  // the key-frame wait ran out and the run was ended at once
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<int> result{0};
  ui::Semaphore ended{0};  // signalled once at the end, for the job that comes next

  // The remuxer's figures at the run's end, taken by the run itself before the remuxer is free
  // for another (which resets the process-wide ones); written before done, read after it.
  RemuxRunFigures figures;

  // A film sink whose stop-read flag the manager raised to end a blocked read; the flag is
  // lowered again (and the reference dropped) once the job has ended.
  void StopReads() {
    std::string path;
    long id = 0;
    if (!ParseVxFilmUrl(source.c_str(), path, id)) return;
    CFileSessionSink* sink = CFileSessionSinkRegistry::Acquire(id);
    if (!sink) return;
    std::lock_guard<std::mutex> g(mx);
    if (stoppedSink || readsRestarted || sink->GetStopCurReadTask()) {
      sink->Release();  // someone else stopped its reads and will start them again
      return;
    }
    sink->SetStopCurReadTask(1);
    stoppedSink = sink;
  }
  // The film's reads were stopped by whoever stops this job (the flag goes up before the stop).
  bool ReadsStopped() const {
    std::string path;
    long id = 0;
    if (!ParseVxFilmUrl(source.c_str(), path, id)) return false;
    CFileSessionSink* sink = CFileSessionSinkRegistry::Acquire(id);
    if (!sink) return false;
    const bool stopped = sink->GetStopCurReadTask() != 0;
    sink->Release();
    return stopped;
  }
  void RestartReads() {
    CFileSessionSink* sink = nullptr;
    {
      std::lock_guard<std::mutex> g(mx);
      std::swap(sink, stoppedSink);
      readsRestarted = true;
    }
    if (!sink) return;
    sink->SetStopCurReadTask(0);
    sink->Release();
  }

  std::mutex mx;
  CFileSessionSink* stoppedSink = nullptr;
  bool readsRestarted = false;
};

void TransCodecManager::SetStopWaitForTest(double keyFrameSeconds, double abortSeconds) {
  g_keyFrameWaitSeconds = keyFrameSeconds;
  g_abortWaitSeconds = abortSeconds;
}

void TransCodecManager::SetRunReturnedHookForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(g_hookMutex);
  g_runReturnedHook = std::move(hook);
}

TransCodecManager::TransCodecManager() : m_alive(std::make_shared<char>(0)) {}

// A job still running goes on by itself; what it reports later finds no manager.
TransCodecManager::~TransCodecManager() { m_avinfo.clear(); }

void TransCodecManager::SetSourcePath(const std::string& source, const std::string& directory) {
  m_SorucePath = source;
  m_Directory = directory;
  m_bHaveTask = false;
  m_bPreareTask = false;
}

void TransCodecManager::SetSourcePath(const std::string& source) { m_SorucePath = source; }

std::string TransCodecManager::SegmentPath(int64_t start) const {
  char name[32];
  std::snprintf(name, sizeof(name), "%" PRId64 ".mp4", start);
  return m_Directory + "/" + name;
}

void TransCodecManager::TransCodecFromStartEndAuto(int64_t start, int64_t end, const char* hash) {
  m_bPreareTask = true;
  m_bHaveTask = true;
  const size_t n = hash ? strnlen(hash, sizeof(m_HashIDStr) - 1) : 0;
  if (n) std::memcpy(m_HashIDStr, hash, n);
  m_HashIDStr[n] = '\0';
  const std::string dest = SegmentPath(start);
  m_nStartTime = start;
  if (m_nDuration > 0 && m_nDuration < start) {
    m_bPreareTask = false;
    m_bHaveTask = false;
    return;
  }
  auto job = std::make_shared<Job>();
  job->source = m_SorucePath;
  job->start = start;
  // The remuxer runs one film at a time: a job waits for the one before it to end (a stopped
  // one ends soon; one that was given up on is waited for within a bound, then this job runs
  // and finds the remuxer busy, so the player still learns that the run is over).
  std::shared_ptr<Job> previous = m_last;
  m_sem = job;
  m_last = job;
  const std::string filmHash = m_HashIDStr;
  std::weak_ptr<char> alive = m_alive;
  TransCodecManager* self = this;
  ui::DispatchQueue::serial("mkvTomp4")->async([job, previous, dest, start, end, filmHash, alive, self] {
    if (previous && !previous->done.load()) {
      const double bound = g_keyFrameWaitSeconds.load() + 2 * g_abortWaitSeconds.load() + kPreviousRunGraceSeconds;
      if (!previous->ended.wait(bound))
        std::fprintf(stderr, "mkvTomp4: the previous segment's remux has not ended after %.1f s\n", bound);
      else previous->ended.signal();  // the count stays for any other waiter
    }
    job->started = true;
    char src[AVPlayerInformation::kTextSize] = {0};
    char dst[AVPlayerInformation::kTextSize] = {0};
    std::memcpy(src, job->source.data(), std::min(job->source.size(), sizeof(src) - 1));
    std::memcpy(dst, dest.data(), std::min(dest.size(), sizeof(dst) - 1));
    const int result = mkv2mp4_with_stop(src, dst, start, end, &job->stop, &job->figures);
    RunReturned();
    job->result = result;
    // A stopped run whose film was still arriving also ends with -1 (its wait for the header
    // was cut short): that is no fault of the film, and its session stays.
    if (result == -1 && !job->stop && !job->aborted && !job->ReadsStopped()) {
      // The source could not be opened (the film's reader failed): the film's engine session
      // is destroyed, keeping its files. The sink map belongs to the main thread's destruction
      // handshake, so the look-up runs there.
      ui::dispatchMainAsync([filmHash] {
        CFileSessionSink* sink = gTransmitLayerSinker.GetCurFileSessionSink(filmHash);
        if (!sink) return;
        IFileSessionBase* session = sink->m_pFileSession.load();
        if (!session) return;
        std::fprintf(stderr, "mkvTomp4: the film %s could not be read; its session ends\n", filmHash.c_str());
        sink->SetCurTaskHaveDelete(1);
        session->DestroyRequest(false);
      });
    }
    job->RestartReads();
    job->done = true;
    job->ended.signal();
    // A stop that found the run going collects its segment now, on the main thread.
    ui::dispatchMainAsync([job, alive, self] {
      if (alive.lock()) self->JobEnded(job);
    });
  });
}

void TransCodecManager::Collect(const Job* job) {
  // A job that found the remuxer busy ran nothing: the figures known stay.
  if (job && job->result.load() == kRemuxBusy) return;
  // The figures of the job's own run, or (a stop without a job) those of the last run.
  const int64_t start = job ? job->start : m_nStartTime;
  const int64_t total = job ? job->figures.total : nTransTotalTime.load();
  const int64_t current = job ? job->figures.current : GetTransCodecCurrentTime();
  const int64_t real = job ? job->figures.real : GetTransRealTime();
  const int mp4Fail = job ? job->figures.mp4Fail : GetMp4MutexFailReason();
  const std::string source = job ? job->source : m_SorucePath;
  m_nDuration = total;
  m_nEndTime = start + current;
  if (real != 0 && m_nEndTime > start && !mp4Fail) {
    auto info = std::make_unique<AVPlayerInformation>();
    info->SetInformation(source.c_str(), SegmentPath(start).c_str(), start, m_nEndTime);
    m_avinfo.push_back(std::move(info));
  }
}

void TransCodecManager::StopTranscodeThread() {
  SigleToTranscodecThread(1);
  m_bHaveTask = false;
  m_bPreareTask = false;
  std::shared_ptr<Job> job = std::move(m_sem);
  m_sem.reset();
  if (!job) {
    if (!m_stopping) Collect(nullptr);
    return;
  }
  job->stop = true;
  if (job->done.load()) {
    Collect(job.get());
    return;
  }
  // The run stops at its next video key frame; the main thread does not wait for it. When
  // none comes in time, the run is ended at once (a film still arriving has its reads
  // stopped); when even that does not end it, the segment is given up on and the player goes
  // on: the next job waits for the run before it starts.
  m_stopping = job;
  std::weak_ptr<Job> weak = job;
  std::weak_ptr<char> alive = m_alive;
  TransCodecManager* self = this;
  ui::dispatchMainAfter(g_keyFrameWaitSeconds.load(), [weak, alive, self] {
    std::shared_ptr<Job> j = weak.lock();
    if (!j || j->done.load()) return;
    std::fprintf(stderr, "StopTranscodeThread: no video key frame within %.1f s; the remux ends now\n",
                 g_keyFrameWaitSeconds.load());
    j->aborted = true;
    j->StopReads();
    AbortTranscode();
    ui::dispatchMainAfter(g_abortWaitSeconds.load(), [weak, alive, self] {
      std::shared_ptr<Job> j = weak.lock();
      if (!j || j->done.load()) return;
      std::fprintf(stderr, "StopTranscodeThread: the remux has not ended; its segment is given up\n");
      if (alive.lock() && self->m_stopping == j) self->m_stopping.reset();
    });
  });
}

void TransCodecManager::JobEnded(const std::shared_ptr<Job>& job) {
  if (m_stopping != job) return;
  m_stopping.reset();
  Collect(job.get());
}

bool TransCodecManager::TaskRunStarted() const { return !m_bHaveTask || !m_sem || m_sem->started.load(); }

bool TransCodecManager::TaskRunOver() const { return !m_bHaveTask || !m_sem || m_sem->done.load(); }

std::unique_ptr<AVPlayerInformation> TransCodecManager::ScanIdealAVInfo(int64_t t, bool* found) {
  m_bPreareTask = true;
  auto info = std::make_unique<AVPlayerInformation>();
  bool bFound = false;
  if (m_avinfo.empty()) {
    if (found) *found = false;
    return nullptr;
  }
  int64_t gap = m_nDuration;
  bool nothingEndsAfterT = true;
  for (const auto& rec : m_avinfo) {
    if (rec->GetStartTime() <= t && t < rec->GetEndTime()) {
      std::fprintf(stderr, "转换完成\n");
      *info = *rec;
      bFound = true;
      m_bPreareTask = false;
      gap = 0;
      nothingEndsAfterT = false;
      break;
    }
    if (t < rec->GetEndTime()) nothingEndsAfterT = false;
    if (rec->GetStartTime() > t) gap = std::min(gap, rec->GetStartTime() - t);
  }
  if (!bFound && gap > 0) info->SetInformation(m_SorucePath.c_str(), SegmentPath(t).c_str(), t, t + gap);
  if (!bFound && nothingEndsAfterT) {
    if (t < m_nDuration) info->SetInformation(m_SorucePath.c_str(), SegmentPath(t).c_str(), t, m_nDuration);
    else info.reset();
  }
  if (found) *found = bFound;
  return info;
}

void TransCodecManager::RemoveAVPlayerInformation(const AVPlayerInformation& info) {
  const std::string dest = info.GetDestPath();
  std::erase_if(m_avinfo, [&](const std::unique_ptr<AVPlayerInformation>& r) { return dest == r->GetDestPath(); });
}

void TransCodecManager::RemoveDestMp4File(const AVPlayerInformation& info) {
  if (access(info.GetDestPath(), F_OK) == 0) std::remove(info.GetDestPath());
}

void TransCodecManager::removeAllMp4File() {
  for (const auto& rec : m_avinfo) RemoveDestMp4File(*rec);
  m_avinfo.clear();
}
