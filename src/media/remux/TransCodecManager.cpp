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

}  // namespace

// What the manager and one background job share. The job touches nothing else of the manager.
struct TransCodecManager::Job {
  ui::Semaphore sem{0};
  std::atomic<bool> stop{false};     // the stop request of this job
  std::atomic<bool> aborted{false};  // the stop wait ran out and the run was ended at once
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<int> result{0};

  // A film sink whose stop-read flag the manager raised to end a blocked read; the flag is
  // lowered again (and the reference dropped) once the job has ended.
  void StopReads(const std::string& source) {
    std::string path;
    long id = 0;
    if (!ParseVxFilmUrl(source.c_str(), path, id)) return;
    CFileSessionSink* sink = CFileSessionSinkRegistry::Acquire(id);
    if (!sink) return;
    std::lock_guard<std::mutex> g(mx);
    if (stoppedSink || sink->GetStopCurReadTask()) {
      sink->Release();  // someone else stopped its reads and will start them again
      return;
    }
    sink->SetStopCurReadTask(1);
    stoppedSink = sink;
  }
  void RestartReads() {
    CFileSessionSink* sink = nullptr;
    {
      std::lock_guard<std::mutex> g(mx);
      std::swap(sink, stoppedSink);
    }
    if (!sink) return;
    sink->SetStopCurReadTask(0);
    sink->Release();
  }

  std::mutex mx;
  CFileSessionSink* stoppedSink = nullptr;
};

void TransCodecManager::SetStopWaitForTest(double keyFrameSeconds, double abortSeconds) {
  g_keyFrameWaitSeconds = keyFrameSeconds;
  g_abortWaitSeconds = abortSeconds;
}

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
  const std::string source = m_SorucePath;
  const std::string dest = SegmentPath(start);
  m_nStartTime = start;
  if (m_nDuration > 0 && m_nDuration < start) {
    m_bPreareTask = false;
    m_bHaveTask = false;
    return;
  }
  auto job = std::make_shared<Job>();
  m_sem = job;
  const std::string filmHash = m_HashIDStr;
  ui::DispatchQueue::serial("mkvTomp4")->async([job, source, dest, start, end, filmHash] {
    job->started = true;
    char src[AVPlayerInformation::kTextSize] = {0};
    char dst[AVPlayerInformation::kTextSize] = {0};
    std::memcpy(src, source.data(), std::min(source.size(), sizeof(src) - 1));
    std::memcpy(dst, dest.data(), std::min(dest.size(), sizeof(dst) - 1));
    const int result = mkv2mp4_with_stop(src, dst, start, end, &job->stop);
    job->result = result;
    if (result == -1 && !job->aborted) {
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
    job->sem.signal();
  });
}

void TransCodecManager::StopTranscodeThread() {
  SigleToTranscodecThread(1);
  bool finished = true;
  if (std::shared_ptr<Job> job = m_sem) {
    job->stop = true;
    if (!job->sem.wait(g_keyFrameWaitSeconds.load())) {
      std::fprintf(stderr, "StopTranscodeThread: no video key frame within %.1f s; the remux ends now\n",
                   g_keyFrameWaitSeconds.load());
      job->aborted = true;
      job->StopReads(m_SorucePath);
      AbortTranscode();
      if (!job->sem.wait(g_abortWaitSeconds.load())) {
        std::fprintf(stderr, "StopTranscodeThread: the remux has not ended; left to finish on its own\n");
        finished = false;
      }
    }
    if (finished) {
      job->RestartReads();
      m_sem.reset();
    }
  }
  m_bHaveTask = false;
  m_bPreareTask = false;
  m_nDuration = nTransTotalTime.load();
  m_nEndTime = m_nStartTime + GetTransCodecCurrentTime();
  if (finished && GetTransRealTime() != 0 && m_nEndTime > m_nStartTime && !GetMp4MutexFailReason()) {
    auto info = std::make_unique<AVPlayerInformation>();
    info->SetInformation(m_SorucePath.c_str(), SegmentPath(m_nStartTime).c_str(), m_nStartTime, m_nEndTime);
    m_avinfo.push_back(std::move(info));
  }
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
