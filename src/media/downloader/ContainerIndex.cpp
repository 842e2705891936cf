// Seek-index lookups over file heads.
#include "media/downloader/ContainerIndex.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace downloader {

namespace {

// Finds where a media file's seek index lies by looking only at the file's first bytes. The
// functions that take a descriptor load the head through ReadHead and hand it to the in-memory
// parsers, which check the signature before they look for a position. Nothing is kept between
// calls, so a file that is still growing is read afresh each time. A position of 0 means that no
// index was found.
const uint8_t kEbmlId[4] = {0x1A, 0x45, 0xDF, 0xA3};
const uint8_t kSeekHeadId[4] = {0x11, 0x4D, 0x9B, 0x74};
const uint8_t kCuesId[4] = {0x1C, 0x53, 0xBB, 0x6B};

// The first count bytes of the file in a zeroed buffer of kIndexHeadBytes + 1.
std::vector<uint8_t> ReadHead(int fd, size_t count = kIndexHeadBytes) {
  // Bytes that a short file or a failed read does not fill stay zero, so the parsers can scan the
  // full length. count must not exceed this buffer's size.
  std::vector<uint8_t> head(kIndexHeadBytes + 1, 0);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = pread(fd, head.data() + got, count - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return head;
}

// Looks for a 4-byte pattern and returns len when there is none, so callers test the result
// against len.
size_t Find(const uint8_t* p, size_t len, size_t from, const uint8_t* pattern) {
  for (size_t i = from; i + 4 <= len; ++i)
    if (std::memcmp(p + i, pattern, 4) == 0) return i;
  return len;
}

}  // namespace

uint32_t bswap32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

uint64_t bswap64(const uint8_t* p) { return static_cast<uint64_t>(bswap32(p)) << 32 | bswap32(p + 4); }

uint32_t getbytebymem32(const uint8_t* p) { return bswap32(p); }

void bswap2(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n / 2; ++i) {
    const uint8_t t = p[i];
    p[i] = p[n - 1 - i];
    p[n - 1 - i] = t;
  }
}

bool mkv_is_matroska(const uint8_t* head, size_t len) { return len >= 4 && std::memcmp(head, kEbmlId, 4) == 0; }

int64_t mkv_cue_position(const uint8_t* head, size_t len) {
  if (!mkv_is_matroska(head, len)) return 0;
  const size_t s = Find(head, len, 0, kSeekHeadId);
  if (s >= len) return 0;
  bool found = false;
  uint64_t number = 0;
  // Later matches overwrite earlier ones, so the last usable one decides.
  for (size_t i = Find(head, len, s, kCuesId); i < len; i = Find(head, len, i + 1, kCuesId)) {
    // The SeekPosition's size byte stands six bytes after the SeekID's start; the value follows.
    if (i + 6 >= len) break;
    // The low four bits give the value's length: 0x83 means 3 bytes, and the bytes 01 02 03 then
    // make 66051. With the SeekHead at 52, the result is 66103.
    const size_t l = head[i + 6] & 0x0F;
    if (l < 1 || l > 8) {
      number = 0;
      found = true;
      continue;
    }
    // The value's last byte is at i + 6 + l, which must be below len.
    if (i + 6 + l >= len) continue;  // not wholly inside the head
    uint64_t v = 0;
    for (size_t k = 0; k < l; ++k) v = v << 8 | head[i + 7 + k];
    number = v;
    found = true;
  }
  if (!found) return 0;
  // s is below the head length; a position past INT64_MAX saturates (it lies past any file).
  if (number > static_cast<uint64_t>(INT64_MAX) - s) return INT64_MAX;
  return static_cast<int64_t>(s + number);
}

bool rm_is_realmedia(const uint8_t* head, size_t len) { return len >= 4 && std::memcmp(head, ".RMF", 4) == 0; }

int64_t rm_index_offset(const uint8_t* head, size_t len) {
  if (!rm_is_realmedia(head, len) || len < 8) return 0;
  const uint64_t h = bswap32(head + 4);
  // h is the length of the first chunk, and the field starts 38 bytes into the next. With h = 18
  // it takes bytes 56 to 59, so the head must hold at least 60.
  if (h + 38 + 4 > len) return 0;  // h is at most 2^32, no overflow in 64 bits
  return bswap32(head + h + 38);
}

int Is_MKVTypeFile2(int fd) {
  const std::vector<uint8_t> head = ReadHead(fd);
  return mkv_is_matroska(head.data(), kIndexHeadBytes) ? 1 : 0;
}

void get_mkvfile_index_bitstream2(int fd, int& bitrate, int64_t& index_pos, int64_t /*file_size*/) {
  bitrate = 0;
  const std::vector<uint8_t> head = ReadHead(fd);
  index_pos = mkv_cue_position(head.data(), kIndexHeadBytes);
}

int Is_RMTypeFile2(int fd) {
  const std::vector<uint8_t> head = ReadHead(fd);
  return rm_is_realmedia(head.data(), kIndexHeadBytes) ? 1 : 0;
}

void get_rmfile_index_bitstream2(int fd, int& bitrate, int64_t& index_pos) {
  bitrate = 0;
  // Reads one byte more than the Matroska lookup, so a field that ends on the buffer's last byte
  // holds file data, not the zero fill.
  const std::vector<uint8_t> head = ReadHead(fd, kIndexHeadBytes + 1);
  index_pos = rm_index_offset(head.data(), kIndexHeadBytes + 1);
}

}  // namespace downloader
