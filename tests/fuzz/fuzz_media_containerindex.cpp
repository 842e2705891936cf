// Hostile file heads: the Matroska and RealMedia index look-ups read only inside the head and
// give a position of 0 or more.
#include <cstdint>

#include "media/downloader/ContainerIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace downloader;
  if (mkv_cue_position(data, size) < 0) __builtin_trap();
  if (rm_index_offset(data, size) < 0) __builtin_trap();
  return 0;
}
