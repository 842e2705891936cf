// Hostile ".st" state files: the reader takes whole flags only, the resume count stays within
// the file size for a map of the right length, and never overflows.
#include <cstdint>
#include <cstring>

#include "media/downloader/BlockMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace downloader;
  st_contents st;
  if (!st_parse(data, size, st)) {
    if (size >= kStateHeader) __builtin_trap();
    return 0;
  }
  if (st.flags.size() != (size - kStateHeader) / 4) __builtin_trap();
  // A file size chosen from the first bytes: the map fits it when the block counts agree.
  int64_t fileSize = 0;
  std::memcpy(&fileSize, data, size >= 8 ? 8 : size);
  fileSize = fileSize < 0 ? -(fileSize + 1) : fileSize;
  fileSize %= int64_t{1} << 50;
  const int64_t blocks = block_count(fileSize);
  std::vector<int32_t> flags = st.flags;
  flags.resize(static_cast<size_t>(blocks < 4096 ? blocks : 4096));
  const int64_t done = st_done_bytes(flags, fileSize);
  if (done < 0) __builtin_trap();
  if (static_cast<int64_t>(flags.size()) == blocks && done > fileSize) __builtin_trap();
  return 0;
}
