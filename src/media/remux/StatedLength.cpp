#include "media/remux/StatedLength.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace remux {

namespace {

constexpr uint32_t kEbmlHeaderId = 0x1A45DFA3;
constexpr uint32_t kSegmentId = 0x18538067;
constexpr int64_t kUnknownSize = -1;

// One EBML variable-length number at head[pos]: its length is one more than the number of
// leading zero bits of its first byte (at most maxBytes). An element id keeps its length
// marker; a size drops it, and a size whose bits are all ones is unknown. False when the head
// ends first or the first byte is not a valid start.
bool ReadVint(const uint8_t* head, size_t len, size_t& pos, int maxBytes, bool keepMarker, int64_t& value) {
  if (pos >= len || head[pos] == 0) return false;
  const uint8_t first = head[pos];
  int n = 1;
  while (!(first & (0x80 >> (n - 1)))) ++n;
  if (n > maxBytes || len - pos < static_cast<size_t>(n)) return false;
  const uint8_t marker = static_cast<uint8_t>(0x80 >> (n - 1));
  uint64_t v = keepMarker ? first : static_cast<uint8_t>(first & (marker - 1));
  bool allOnes = (first & (marker - 1)) == (marker - 1);
  for (int i = 1; i < n; ++i) {
    v = (v << 8) | head[pos + i];
    allOnes = allOnes && head[pos + i] == 0xFF;
  }
  pos += static_cast<size_t>(n);
  value = !keepMarker && allOnes ? kUnknownSize : static_cast<int64_t>(v);
  return true;
}

}  // namespace

int64_t MatroskaStatedLength(const uint8_t* head, size_t len) {
  if (!head) return -1;
  size_t pos = 0;
  bool first = true;
  // Top-level elements up to the Segment: the EBML header first, then anything else (a void
  // element, another header) that has a size, skipped.
  while (pos < len) {
    int64_t id = 0, size = 0;
    if (!ReadVint(head, len, pos, 4, true, id) || !ReadVint(head, len, pos, 8, false, size)) return -1;
    if (first && id != kEbmlHeaderId) return -1;
    first = false;
    if (id == kSegmentId) return size == kUnknownSize ? -1 : static_cast<int64_t>(pos) + size;
    // Sizes take at most 56 bits: pos + size cannot overflow.
    if (size == kUnknownSize || static_cast<uint64_t>(size) > len - pos) return -1;
    pos += static_cast<size_t>(size);
  }
  return -1;
}

int64_t FileStatedLength(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<uint8_t> head(kStatedLengthHead);
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return MatroskaStatedLength(head.data(), got);
}

}  // namespace remux
