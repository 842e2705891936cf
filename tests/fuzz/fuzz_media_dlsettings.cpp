// Hostile downloader settings files: every line is read or refused, and the settings that size
// buffers and threads stay in their ranges.
#include <cstdint>
#include <string>

#include "media/downloader/DownloaderSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  downloader::conf_record c;
  downloader::conf_loadtext(c, std::string(reinterpret_cast<const char*>(data), size), "fuzz");
  if (c.num_connections < 1 || c.num_connections > 64 || c.buffer_size < 1 || c.add_header_count < 0 ||
      c.add_header_count > downloader::kMaxAddHeaders || c.interfaces.empty())
    __builtin_trap();
  return 0;
}
