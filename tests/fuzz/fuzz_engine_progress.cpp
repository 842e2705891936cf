// Fuzz target: the progress-file reader (serialiser and image checks) over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/session/FilmProgress.h"
#include "engine/session/MyFileDataIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kHash[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  CMyFileDataIO in(data, size);
  CFilmProgress::Image image;
  CFilmProgress::Parse(in, "/c/f.asf", kHash, 10 * 262144, 10, image);
  // The same bytes with a valid trailer, so the checks past the trailer see them too.
  if (size >= CFilmProgress::kMinFileLen && size < 65536) {
    std::string copy(reinterpret_cast<const char*>(data), size);
    uint8_t* p = reinterpret_cast<uint8_t*>(copy.data());
    CFilmProgress::MakeTrailer(p, uint32_t(size - CFilmProgress::kTrailerLen), p + size - CFilmProgress::kTrailerLen);
    CMyFileDataIO sealed(p, size);
    CFilmProgress::Parse(sealed, "/c/f.asf", kHash, 10 * 262144, 10, image);
    // Read the same bytes with every reader of the serialiser.
    CMyFileDataIO raw(p, size);
    std::string s;
    uint32_t v32;
    uint64_t v64;
    int32_t i32;
    PARTIAL_BLOCK pb;
    while (raw.GetRemaining() > 0) {
      const uint32_t before = raw.GetRemaining();
      raw >> s >> v32 >> i32 >> v64 >> pb;
      uint8_t b;
      raw.Read(&b, 1);
      if (raw.GetRemaining() == before) break;
    }
  }
  return 0;
}
