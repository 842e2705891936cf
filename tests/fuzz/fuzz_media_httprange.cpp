// Hostile Range headers over films of any size: a usable range lies inside the film, a refused
// one starts at or past its end, and nothing is read past the header's end.
#include <cstdint>
#include <cstring>
#include <string>

#include "media/HttpByteRange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // The first five bytes: a film size up to 2^40 bytes.
  long long filmSize = 0;
  for (int i = 0; i < 5; ++i) filmSize = (filmSize << 8) | data[i];
  const std::string header(reinterpret_cast<const char*>(data + 5), size - 5);
  long long first = -7, last = -7;
  const int ret = ParseHttpByteRange(header.c_str(), filmSize, &first, &last);
  if (ret == 1 && !(0 <= first && first <= last && last < filmSize)) __builtin_trap();
  if (ret != 1 && (first != -7 || last != -7)) __builtin_trap();
  if (ret < -1 || ret > 1) __builtin_trap();
  return 0;
}
