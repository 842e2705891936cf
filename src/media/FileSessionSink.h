// CFileSessionSink: the application's object for one film handed to the engine: the film
// session's callbacks, and the film state the bridge, the vxfilm:// input and the player share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "port/RefBase.h"

class CFileSessionSink : public IFileSessionSink, public CRefBase {
 public:
  // Task status values (m_nTaskStatus).
  static constexpr int kTaskNone = -1;
  static constexpr int kTaskRunning = 0;
  static constexpr int kTaskPaused = 1;
  static constexpr int kTaskDestroyAsked = 2;

  // Count 1 (the creator's), registered under a new sink number.
  CFileSessionSink();

  // IFileSessionSink, on the film's session thread.
  void OnStatusRpt(const char* pStatus) override;
  void OnFileComplete() override;
  // Posts "OnFileDestroy" {"hashNameKey": hash} while the sink has a session; else nothing.
  void OnDestroy() override;
  // Wakes the input's waits for data.
  void OnDataArrived() override;

  // The film's engine session (null when the engine refused the film or after its
  // destruction). The main thread may call it directly, since the destruction is confirmed
  // on the main thread; any other thread goes through CSessionUse.
  std::atomic<IFileSessionBase*> m_pFileSession{nullptr};

  // Holds the session for one call from any thread: while one is held, DetachSession waits,
  // so the session cannot be confirmed destroyed under the call.
  class CSessionUse {
   public:
    explicit CSessionUse(CFileSessionSink* pSink);
    ~CSessionUse();
    CSessionUse(const CSessionUse&) = delete;
    CSessionUse& operator=(const CSessionUse&) = delete;
    IFileSessionBase* get() const { return m_pSession; }
    explicit operator bool() const { return m_pSession != nullptr; }
    IFileSessionBase* operator->() const { return m_pSession; }

   private:
    CFileSessionSink* m_pSink;
    IFileSessionBase* m_pSession;
  };

  // Sets the session (the bridge, once, before the sink is handed out).
  void AttachSession(IFileSessionBase* pSession);
  // Clears the session once every CSessionUse in flight has ended, wakes every wait of the
  // input and answers the session that was set (null when none).
  IFileSessionBase* DetachSession();

  // Waits up to ms for the stop flag or the session's detachment; true when one of them
  // ended the wait (the input's pauses, so a stop is seen at once).
  bool WaitForStop(unsigned ms);
  // The count of data arrivals; a reader takes it before it reads.
  uint64_t GetDataSeq() const { return m_nDataSeq.load(); }
  // Waits up to ms for data that arrived after the count nSeenSeq was taken, the stop flag or
  // the session's detachment; true when the stop or the detachment ended the wait.
  bool WaitForData(unsigned ms, uint64_t nSeenSeq);

  // True when the session reports its first two blocks complete and verified at 100 %.
  bool IsHeaderBufferingComplete();

  void SetCurFileSize(long long size) { m_u64CurFileSize.store(size); }
  long long GetCurFileSize() const { return m_u64CurFileSize.load(); }
  void SetReadPos(long long pos) { m_u64CurReadPos.store(pos); }
  long long GetReadPos() const { return m_u64CurReadPos.load(); }
  int GetCurFileComplete() const { return m_bCurFileComplete.load(); }
  void SetLocalFileName(std::string name);
  std::string GetLocalFileName() const;
  void SetHashName(std::string hash);
  std::string GetHashName() const;
  void SetDestroyTaskFlag(int flag) { m_nDestroyTaskFlag.store(flag); }
  int GetDestroyTaskFlag() const { return m_nDestroyTaskFlag.load(); }
  // 1 ends the input's waits and reads under way; 0 before reading again.
  void SetStopCurReadTask(int flag);
  int GetStopCurReadTask() const { return m_nStopCurReadTask.load(); }
  // Read and changed under the bridge's map lock.
  void SetTaskStatus(int status) { m_nTaskStatus.store(status); }
  int GetTaskStatus() const { return m_nTaskStatus.load(); }
  // 0 decoding, 1 movie player over local HTTP, 2 remuxed segments.
  void SetPlayerType(int type) { m_nCurPlayerType.store(type); }
  int GetPlayerType() const { return m_nCurPlayerType.load(); }
  void SetCurTaskHaveDelete(int flag) { m_nCurTaskHaveDelete.store(flag); }
  int GetCurTaskHaveDelete() const { return m_nCurTaskHaveDelete.load(); }
  void SetDeleteCacheFileAfterStopPlay(int flag) { m_nDeleteCacheFileAfterStopPlay.store(flag); }
  int GetDeleteCacheFileAfterStopPlay() const { return m_nDeleteCacheFileAfterStopPlay.load(); }

  // The status text of a film the engine cannot keep as asked (kFilmStatusNoSpace,
  // kFilmStatusOpenFailed or kFilmStatusWriteFailed), or null; a write failure lasts until the
  // film downloads again.
  const char* GetKeepFailure() const { return m_pKeepFailure.load(); }

  // True once the session's OnDestroy arrived (it calls the sink no more after that).
  bool IsDestroyReported() const { return m_bDestroyReported.load(); }

  // The number the demuxer URL carries for this sink (see CFileSessionSinkRegistry).
  long GetSinkId() const { return m_nSinkId; }
  // Takes a reference unless the count already reached 0 (the registry's look-up).
  bool TryAddRef();
  // Current reference count (tests and diagnostics).
  int GetRefCount() const { return m_cRef.load(); }

 protected:
  ~CFileSessionSink() override;

 private:
  const long m_nSinkId;
  std::atomic<long long> m_u64CurFileSize{0};
  std::atomic<long long> m_u64CurReadPos{0};
  std::atomic<int> m_bCurFileComplete{0};
  std::atomic<bool> m_bDestroyReported{false};
  std::atomic<const char*> m_pKeepFailure{nullptr};
  mutable std::mutex m_mxText;  // the two strings
  std::string m_strLocalFileName;
  std::string m_strHashName;
  std::atomic<int> m_nDestroyTaskFlag{0};
  std::atomic<int> m_nStopCurReadTask{0};
  std::atomic<int> m_nTaskStatus{kTaskNone};
  std::atomic<int> m_nCurPlayerType{0};
  std::atomic<int> m_nCurTaskHaveDelete{0};
  std::atomic<int> m_nDeleteCacheFileAfterStopPlay{0};

  // Session uses in flight, the detachment and the input's waits.
  std::mutex m_mxUse;
  std::condition_variable m_cvUse;
  int m_nUsesInFlight = 0;
  bool m_bDetached = false;
  std::atomic<uint64_t> m_nDataSeq{0};
  std::atomic<int> m_nDataWaiters{0};
};
