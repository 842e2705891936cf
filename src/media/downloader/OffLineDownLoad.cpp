// The offline HTTP download front end.
#include "media/downloader/OffLineDownLoad.h"

#include <cstdio>
#include <system_error>

#include "media/downloader/BlockMap.h"
#include "media/downloader/DownLoad.h"
#include "media/downloader/HttpUrl.h"
#include "port/PortLog.h"

using namespace downloader;

// The join is needed because the thread still writes m_lastReady and m_ended through this, and
// destroying a joinable std::thread ends the process.
OffLineDownLoad::~OffLineDownLoad() {
  StopDownloadTask();
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_threadid.joinable()) m_threadid.join();
}

int OffLineDownLoad::SetURLToDownload(const std::string& url, const std::string& fileName) {
  std::lock_guard<std::mutex> g(m_mutex);
  // The old download ends within one step of its loop once asked; the new one starts after it,
  // with figures no longer written by the old one.
  StopDownloadTask();
  // Blocks the caller, with m_mutex held, until the old thread has returned. Nothing is joinable
  // on the first call or after a failed start.
  if (m_threadid.joinable()) m_threadid.join();
  g_downloadSpeed.store(0);
  SetDownLoadFileName(std::string());
  g_DownloadFilePercent.store(0.0f);
  g_filetotalSize.store(0);
  SetChosenFileName(std::string());
  g_BufferPos.store(0);
  release_block_map();
  port::Logf(port::kLogInfo, "OffLineDownLoad: %s\n", url_redact(url).c_str());
  SetChosenFileName(fileName);
  // Both are reset before the thread exists; done later, they could overwrite the result of a
  // download that ends at once.
  m_ended.store(false);
  m_lastReady.store(-2);
  try {
    // The thread gets its own copy of the URL, cut to 1024 characters, so the caller's string may
    // go away meanwhile.
    m_threadid = std::thread([this, u = url.substr(0, 1024)] {
      OffLineDownLoadFile(u);
      // Stored before m_ended, so whoever sees HasEnded() true also reads the final result from
      // LastReady().
      m_lastReady.store(DownLoadLastReady());
      m_ended.store(true);
    });
  } catch (const std::system_error& e) {
    // With no thread to report, the object is put into the state of a failed, ended download, so a
    // caller polling HasEnded() does not wait forever.
    m_lastReady.store(-1);
    m_ended.store(true);
    m_started.store(true);
    return e.code().value();
  }
  m_started.store(true);
  return 0;
}

void OffLineDownLoad::OffLineDownLoadFile(std::string url) { DownLoadFile(url); }

// The calls from here on pass nothing that names this object; only m_started, m_ended and
// m_lastReady are kept per object.
int OffLineDownLoad::GetDownloadSpeed() { return downloader::GetDownloadSpeed(); }
int64_t OffLineDownLoad::GetFileSize() { return downloader::GetFileSize(); }
std::string OffLineDownLoad::GetFileName() { return downloader::GetDownLoadFileName(); }
float OffLineDownLoad::GetFileCompletePercent() { return downloader::GetDownloadFileSizePercent(); }
int OffLineDownLoad::GetTaskState() { return downloader::GetDownloadFileState(); }
void OffLineDownLoad::StopDownloadTask() { StopDownloadThread(); }
