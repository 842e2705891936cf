// One remuxed MP4 segment, or a span a look-up proposes: the source it is made from, its MP4
// file, and its first and end second.
#pragma once

#include <cstdint>

class AVPlayerInformation {
 public:
  static constexpr int kTextSize = 1024;

  // Copies both texts (each cut to 1023 bytes) and both seconds; null texts become empty.
  void SetInformation(const char* source, const char* dest, int64_t start, int64_t end);
  const char* GetSourcePath() const { return m_strSource; }
  const char* GetDestPath() const { return m_strDest; }
  int64_t GetStartTime() const { return m_nStartTime; }
  int64_t GetEndTime() const { return m_nEndTime; }
  void SetStartTime(int64_t start) { m_nStartTime = start; }
  void SetEndTime(int64_t end) { m_nEndTime = end; }

 private:
  char m_strSource[kTextSize] = {0};
  char m_strDest[kTextSize] = {0};
  int64_t m_nStartTime = 0;
  int64_t m_nEndTime = 0;
};
