// Reading a film through the engine for the demuxer.
#include "media/VxFilmFile.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/FileSessionSink.h"
#include "media/FileSessionSinkRegistry.h"
#include "media/MediaNotifications.h"
#include "port/PortLog.h"

namespace {

std::atomic<unsigned> g_nHeaderPollMs{1000};
std::atomic<unsigned> g_nReadRetryMs{100};

// Per-read and per-seek lines only when VEXO_MEDIA_TRACE is set: a film makes tens of
// thousands of reads.
bool TraceOn() {
  static const bool on = std::getenv("VEXO_MEDIA_TRACE") != nullptr;
  return on;
}

constexpr int kDecodingPath = 0;

void PostBuffering(CFileSessionSink* pSink, int percent) {
  if (pSink->GetPlayerType() != kDecodingPath) return;
  media::PostMediaNotification(media::kBufferingNotify, ui::Dictionary{{media::kBufferingKey, percent}});
}

}  // namespace

std::string MakeVxFilmUrl(const std::string& localPath, long nSinkId) {
  char number[32];
  std::snprintf(number, sizeof(number), "%ld", nSinkId);
  return std::string("vxfilm://") + localPath + "//" + number;
}

bool IsVxFilmUrl(const char* url) { return url && strncasecmp(url, "vxfilm://", 9) == 0; }

bool ParseVxFilmUrl(const char* url, std::string& localPath, long& nSinkId) {
  if (!IsVxFilmUrl(url)) return false;
  const std::string text(url);
  const size_t last = text.rfind('/');
  // The number follows the last '/', which must be the second of a "//" after the scheme.
  if (last == std::string::npos || last < 10 || text[last - 1] != '/') return false;
  const std::string digits = text.substr(last + 1);
  if (digits.empty() || digits.size() > 18) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  errno = 0;
  const long id = std::strtol(digits.c_str(), nullptr, 10);
  if (errno != 0 || id <= 0) return false;
  localPath = text.substr(9, last - 1 - 9);
  nSinkId = id;
  return true;
}

void CVxFilmFile::SetTimingForTest(unsigned nHeaderPollMs, unsigned nReadRetryMs) {
  g_nHeaderPollMs.store(nHeaderPollMs);
  g_nReadRetryMs.store(nReadRetryMs);
}

CVxFilmFile::~CVxFilmFile() { Close(); }

int CVxFilmFile::Open(const char* url) {
  port::Logf(port::kLogInfo, "vxfilmfile_open filename = %s\n", url ? url : "(null)");
  Close();
  long id = 0;
  std::string path;
  if (!ParseVxFilmUrl(url, path, id)) {
    std::fprintf(stderr, "vxfilmfile_open: not a film URL\n");
    return -1;
  }
  CFileSessionSink* sink = CFileSessionSinkRegistry::Acquire(id);
  if (!sink) {
    std::fprintf(stderr, "vxfilmfile_open: no film with number %ld\n", id);
    return -1;
  }
  {
    CFileSessionSink::CSessionUse use(sink);
    if (!use) {
      sink->Release();
      return -1;
    }
    sink->SetReadPos(0);
    use->SetFilePointer(0);
  }
  // The header's arrival (or the poll period) ends each wait; each wait that did not find the
  // header complete posts the buffering figure.
  for (;;) {
    const uint64_t seq = sink->GetDataSeq();
    if (sink->IsHeaderBufferingComplete()) {
      port::Logf(port::kLogInfo, "Buffering Header Complete \n");
      m_pSink = sink;
      m_strLocalPath = path;
      return 0;
    }
    sink->WaitForData(g_nHeaderPollMs.load(), seq);
    if (sink->GetStopCurReadTask() || !CFileSessionSink::CSessionUse(sink)) {
      port::Logf(port::kLogInfo, "Buffering Header Complete \n");
      sink->Release();
      return -1;
    }
    PostBuffering(sink, 0);
  }
}

int CVxFilmFile::Read(unsigned char* buffer, int size) {
  CFileSessionSink* sink = m_pSink;
  if (!sink || !buffer || size <= 0) return 0;
  const long long fileSize = sink->GetCurFileSize();
  const long long pos = sink->GetReadPos();
  // Compared without adding: pos can be anything a container asked a seek for.
  const long long n = pos >= fileSize ? 0 : (fileSize - pos > size ? size : fileSize - pos);
  if (TraceOn()) port::Logf(port::kLogDebug, "vxfilmfile_read = %d \n", size);
  if (n <= 0) return 0;
  const int want = static_cast<int>(n);  // n <= size
  int total = 0;
  while (total < want && !sink->GetStopCurReadTask()) {
    int got = 0;
    const uint64_t seq = sink->GetDataSeq();
    {
      CFileSessionSink::CSessionUse use(sink);
      if (!use) break;  // the film's session is gone
      got = use->ReadFile(buffer + total, want - total);
    }
    if (got < 0) got = 0;
    if (got > want - total) got = want - total;
    total += got;
    // total <= want < 2^31, so total * 100 fits in 64 bits.
    PostBuffering(sink, static_cast<int>(static_cast<int64_t>(total) * 100 / want));
    // Wait only when nothing came (a short answer with data is the engine stopping at a block
    // end, and the rest is usually there already): the next arrival wakes the wait, the retry
    // period bounds it.
    if (got == 0 && total < want && sink->WaitForData(g_nReadRetryMs.load(), seq)) break;
  }
  if (pos == 0 && total > 0 &&
      !(total >= 4 && buffer[0] == 0x1A && buffer[1] == 0x45 && buffer[2] == 0xDF && buffer[3] == 0xA3))
    port::Logf(port::kLogInfo, "if input file is mkv header error \n");
  sink->SetReadPos(pos + total);
  if (total < want) std::memset(buffer + total, 0, static_cast<size_t>(want - total));
  PostBuffering(sink, 100);
  return total;
}

int64_t CVxFilmFile::Seek(int64_t position, int whence) {
  CFileSessionSink* sink = m_pSink;
  if (!sink) return -1;
  if (whence == kSeekSize) return sink->GetCurFileSize();
  int64_t target = 0;
  switch (whence) {
    case SEEK_SET: target = position; break;
    case SEEK_CUR:
      if (__builtin_add_overflow(sink->GetReadPos(), position, &target)) return -1;
      break;
    case SEEK_END:
      if (__builtin_add_overflow(sink->GetCurFileSize(), position, &target)) return -1;
      break;
    default: return -1;
  }
  if (target < 0) return -1;
  // A target past the end (a crafted container's offset) stands at the end.
  const int64_t fileSize = sink->GetCurFileSize();
  if (fileSize >= 0 && target > fileSize) target = fileSize;
  sink->SetReadPos(target);
  {
    CFileSessionSink::CSessionUse use(sink);
    if (use) use->SetFilePointer(static_cast<uint64_t>(target));
  }
  if (TraceOn()) port::Logf(port::kLogDebug, "vxfilmfile_seek = %lld \n", static_cast<long long>(target));
  return target;
}

int CVxFilmFile::Close() {
  if (m_pSink) {
    port::Logf(port::kLogInfo, "vxfilmfile_close \n");
    CFileSessionSink* sink = m_pSink;
    m_pSink = nullptr;
    sink->Release();
  }
  return 0;
}
