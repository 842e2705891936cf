// The segment manager of one film played as MP4 segments: runs the remuxer for one span at a
// time on a "mkvTomp4" background queue, keeps the segments made, finds the one covering a second.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/remux/AVPlayerInformation.h"

class TransCodecManager {
 public:
  TransCodecManager();
  ~TransCodecManager();
  TransCodecManager(const TransCodecManager&) = delete;
  TransCodecManager& operator=(const TransCodecManager&) = delete;

  // The remux source (the film file, or its vxfilm:// URL while it arrives) and the segment
  // folder; clears both task flags.
  void SetSourcePath(const std::string& source, const std::string& directory);
  // The source only (a film that has finished arriving switches to its file).
  void SetSourcePath(const std::string& source);
  void SetTaskType(int type) { m_nTransTaskType = type; }
  int GetTaskType() const { return m_nTransTaskType; }

  // Queues the remux of [start, end) seconds into "<directory>/<start>.mp4" on a new
  // "mkvTomp4" queue; refused (both flags false) when start lies beyond the known duration.
  // A remux whose source cannot be opened has the film's engine session destroyed, keeping
  // its files.
  void TransCodecFromStartEndAuto(int64_t start, int64_t end, const char* hash);
  // Asks the running remux to stop at its next video key frame and returns at once. A run
  // that has already ended is collected now: its segment is recorded when at least a whole
  // second was written and the MP4 writer refused nothing. Otherwise the segment is collected
  // on the main thread when the run ends (StopPending until then); a run without a key frame
  // within the key-frame wait is ended at once (a film still arriving has its reads stopped),
  // and one that has not ended after the abort wait is given up on (its segment is not
  // recorded; the next job waits for it before it starts).
  void StopTranscodeThread();

  // A stopped run whose segment has not been collected yet.
  bool StopPending() const { return m_stopping != nullptr; }

  bool GetHaveTaskStatus() const { return m_bHaveTask; }
  // The requested run has begun (its figures are its own), and has ended (by itself, by a
  // failure or by a stop); both true when no run was requested or the request was refused.
  bool TaskRunStarted() const;
  bool TaskRunOver() const;
  bool GetPreareTaskStatus() const { return m_bPreareTask; }
  int64_t GetDuration() const { return m_nDuration; }

  // The recorded segment covering second t (found true), or the span to make next from t
  // (found false), or null.
  std::unique_ptr<AVPlayerInformation> ScanIdealAVInfo(int64_t t, bool* found);
  // Drops every record with the same MP4 path.
  void RemoveAVPlayerInformation(const AVPlayerInformation& info);
  // Deletes the record's MP4 file when it exists; the list stays as it is.
  void RemoveDestMp4File(const AVPlayerInformation& info);
  // Deletes every recorded segment's file and empties the list.
  void removeAllMp4File();

  const std::string& sorucePath() const { return m_SorucePath; }
  void setM_SorucePath(const std::string& source) { m_SorucePath = source; }
  const std::string& directory() const { return m_Directory; }
  void setM_Directory(const std::string& directory) { m_Directory = directory; }

  // The recorded segments, in the order recorded.
  size_t GetSegmentCount() const { return m_avinfo.size(); }
  const AVPlayerInformation& GetSegment(size_t i) const { return *m_avinfo.at(i); }

  // Tests: the key-frame wait and the abort wait of a stop (defaults 8 s and 4 s).
  static void SetStopWaitForTest(double keyFrameSeconds, double abortSeconds);
  // Tests: called on a job's thread as soon as its remux has returned (null: none).
  static void SetRunReturnedHookForTest(std::function<void()> hook);

 private:
  struct Job;
  std::string SegmentPath(int64_t start) const;
  // Records the segment of a run that has ended (null: the figures of the last run).
  void Collect(const Job* job);
  void JobEnded(const std::shared_ptr<Job>& job);

  std::shared_ptr<char> m_alive;    // what background work checks before it calls back
  std::shared_ptr<Job> m_sem;       // the job started last, until it has been stopped
  std::shared_ptr<Job> m_stopping;  // a stopped job whose segment is collected when it ends
  std::shared_ptr<Job> m_last;      // the job started last: the next one waits for it
  int64_t m_nStartTime = 0;
  int64_t m_nEndTime = 0;
  int64_t m_nDuration = 0;
  bool m_bHaveTask = false;
  bool m_bPreareTask = false;
  int m_nTransTaskType = 0;
  std::vector<std::unique_ptr<AVPlayerInformation>> m_avinfo;
  char m_HashIDStr[1024] = {0};
  std::string m_SorucePath;
  std::string m_Directory;
};
