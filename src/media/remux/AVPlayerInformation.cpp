// Segment records.
#include "media/remux/AVPlayerInformation.h"

#include <cstring>

namespace {

// Fills a segment record by copying both texts into its fixed arrays, so it keeps no caller
// pointer; a 2000-byte text keeps its first 1023 bytes.
void CopyText(char (&dst)[AVPlayerInformation::kTextSize], const char* src) {
  const size_t n = src ? strnlen(src, AVPlayerInformation::kTextSize - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

void AVPlayerInformation::SetInformation(const char* source, const char* dest, int64_t start, int64_t end) {
  CopyText(m_strSource, source);
  CopyText(m_strDest, dest);
  m_nStartTime = start;
  m_nEndTime = end;
}
