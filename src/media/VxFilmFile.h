// One open of a film through the engine for the demuxer: the vxfilm:// URL names a live sink by
// number; open waits for the film's header, read and seek go through the film session's reader.
#pragma once

#include <cstdint>
#include <string>

class CFileSessionSink;

// "vxfilm://" + local path + "//" + sink number (format "%s%s%s%ld").
std::string MakeVxFilmUrl(const std::string& localPath, long nSinkId);
// True when the first nine characters are "vxfilm://", in any case.
bool IsVxFilmUrl(const char* url);
// Splits a vxfilm:// URL into the local path and the sink number; false when it has no
// "//" before a decimal number that fits a long.
bool ParseVxFilmUrl(const char* url, std::string& localPath, long& nSinkId);

class CVxFilmFile {
 public:
  // The film-size query of the seek operation (the demuxer library's AVSEEK_SIZE).
  static constexpr int kSeekSize = 0x10000;

  CVxFilmFile() = default;
  ~CVxFilmFile();  // closes
  CVxFilmFile(const CVxFilmFile&) = delete;
  CVxFilmFile& operator=(const CVxFilmFile&) = delete;

  // 0 once the film's first two blocks are complete and verified; -1 for a URL naming no live
  // sink, a sink without a session, or when the stop flag (or the film's destruction) ends the
  // wait. While waiting it posts "ffmpegplayerbufferingNotify" 0 once a second on the
  // decoding path. Holds one reference on the sink from a successful open to Close.
  int Open(const char* url);
  // Up to size bytes at the read position into buffer, waiting for data that has not arrived
  // (a pause after each engine answer without data); 0 at or past the film's end. A stopped read
  // answers what it got and zeroes the rest of the range it meant to read.
  int Read(unsigned char* buffer, int size);
  // Moves the read position (SEEK_SET, SEEK_CUR or SEEK_END) and answers it, or answers the
  // film size for kSeekSize; -1 for a position before the start or an unknown whence.
  int64_t Seek(int64_t position, int whence);
  // Drops the sink reference; 0.
  int Close();

  CFileSessionSink* GetSink() const { return m_pSink; }
  const std::string& GetLocalPath() const { return m_strLocalPath; }

  // Tests: the pause between header checks (1000 ms) and between partial reads (100 ms).
  static void SetTimingForTest(unsigned nHeaderPollMs, unsigned nReadRetryMs);

 private:
  CFileSessionSink* m_pSink = nullptr;
  std::string m_strLocalPath;
};
