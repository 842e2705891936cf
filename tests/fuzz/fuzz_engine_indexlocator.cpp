// Fuzz target: the media index locator over arbitrary first-block bytes, every container.
#include <cstddef>
#include <cstdint>

#include "engine/session/MediaInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) size = 262144;
  const uint32_t len = static_cast<uint32_t>(size);
  // The claimed file size comes from the input too, so offset checks see every case.
  uint64_t fileSize = len;
  if (len >= 8)
    for (int i = 0; i < 8; ++i) fileSize = (fileSize << 8) ^ data[len - 1 - i];
  uint32_t rate = 0, duration = 0, scriptEnd = 0;
  bool video = false, audio = false;
  CMediaInfo::GetRmIndexOffsetAndRate(data, len, rate, duration);
  CMediaInfo::GetAsfIndexOffsetAndRate(data, len, fileSize, rate, duration);
  CMediaInfo::GetMp3Rate(data, len, fileSize, rate);
  CMediaInfo::GetMkvIndexOffsetAndRate(data, len, fileSize, rate);
  CMediaInfo::GetMp4IndexOffsetAndRate(data, len, fileSize, rate, duration);
  CMediaInfo::GetFlvIndexOffsetAndRate(data, len, fileSize, rate, duration, scriptEnd, video, audio);
  return 0;
}
