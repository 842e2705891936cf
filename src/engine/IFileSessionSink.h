// The per-film callbacks a film session makes to the application, on the film's thread.
// Implemented by the engine bridge's CFileSessionSink; tests use their own doubles.
#pragma once

// Status texts of a film the engine cannot keep as asked: there is too little free space and the
// film is kept in memory only; its files cannot be opened (nothing is fetched); a write of its
// files failed (a full disk or an I/O error: the film stops, Resume tries again).
inline constexpr const char kFilmStatusNoSpace[] = "存储空间不足";
inline constexpr const char kFilmStatusOpenFailed[] = "无法打开文件";
inline constexpr const char kFilmStatusWriteFailed[] = "写入失败";
// The free space a film's files need beyond the bytes they still lack; a film whose cache
// folder has less is kept in memory only ("存储空间不足").
inline constexpr unsigned long long kFilmSpareDiskBytes = 102400000;
// The film is paused: it fetches nothing until resumed (its progress file is written).
inline constexpr const char kFilmStatusPaused[] = "暂停";

class IFileSessionSink {
 public:
  // One of the status texts "暂停", "正在下载", "等待中..." or "正在传输", or one of the
  // three above.
  virtual void OnStatusRpt(const char* pStatus) = 0;
  // Every block of the film is present and verified.
  virtual void OnFileComplete() = 0;
  // First step of destruction: the application answers with OnDestroyConfirmed.
  virtual void OnDestroy() = 0;
  // Bytes of the film became readable (a piece stored or a block verified): readers waiting
  // for data look again. Called often; an implementation keeps it cheap.
  virtual void OnDataArrived() {}
  // Peers hold a film of this hash whose size is not the one asked for (the link's size is
  // wrong, or theirs): it cannot complete from them. Called at most once per film.
  virtual void OnFilmMismatch() {}

 protected:
  ~IFileSessionSink() = default;
};
