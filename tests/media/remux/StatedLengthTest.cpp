// The length a Matroska head states for its file: the end of its Segment, read from the head's
// bytes only; none for a head that is not Matroska, ends too soon or gives no Segment size.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RemuxTestSupport.h"
#include "media/remux/StatedLength.h"

namespace {

using HeadBytes = std::vector<uint8_t>;

// Concatenates the parts in order, so each case below can spell out a head element by element; no
// separators or lengths are added.
HeadBytes JoinedHead(std::initializer_list<HeadBytes> parts) {
  HeadBytes all;
  for (const HeadBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A four-byte id, then 0x84, whose top bit marks a one-byte size and whose remaining bits give 4
// bytes of content.
const HeadBytes kEbmlHead = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x86, 0x81, 0x01};  // 5 + 4 bytes
const HeadBytes kSegmentIdBytes = {0x18, 0x53, 0x80, 0x67};

// Each expected length is written as the bytes before the Segment, its id and size field, then its
// content. For {0x41, 0x00} the marker bit 0x4000 is dropped, leaving 256, so the end is 9 + 6 +
// 256 = 271. A size whose value bits are all ones means unknown and gives -1, while a size of 0 is
// a real length and gives 14.
TEST(StatedLength, TheSegmentsEndWhereTheHeadGivesIt) {
  const struct {
    const char* what;
    HeadBytes head;
    int64_t length;
  } cases[] = {
      {"eight-byte size", JoinedHead({kEbmlHead, kSegmentIdBytes, {0x01, 0, 0, 0, 0, 0, 0, 0x64}}), 9 + 12 + 100},
      {"one-byte size", JoinedHead({kEbmlHead, kSegmentIdBytes, {0x90}}), 9 + 5 + 16},
      {"two-byte size", JoinedHead({kEbmlHead, kSegmentIdBytes, {0x41, 0x00}, {0xEC}}), 9 + 6 + 256},
      {"a void element before the Segment", JoinedHead({kEbmlHead, {0xEC, 0x82, 0, 0}, kSegmentIdBytes, {0x81}}),
       9 + 4 + 5 + 1},
      {"a size of 0", JoinedHead({kEbmlHead, kSegmentIdBytes, {0x80}}), 9 + 5},
      {"unknown size, eight bytes",
       JoinedHead({kEbmlHead, kSegmentIdBytes, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}), -1},
      {"unknown size, one byte", JoinedHead({kEbmlHead, kSegmentIdBytes, {0xFF}}), -1},
      {"the head ends in the Segment's size", JoinedHead({kEbmlHead, kSegmentIdBytes, {0x01, 0, 0}}), -1},
      {"the head ends before the Segment", kEbmlHead, -1},
      {"the head ends in the EBML header", HeadBytes(kEbmlHead.begin(), kEbmlHead.begin() + 7), -1},
      {"a size with no length bits", JoinedHead({kEbmlHead, kSegmentIdBytes, {0x00, 0x10}}), -1},
      {"an id of five bytes", JoinedHead({kEbmlHead, {0x08, 0x53, 0x80, 0x67, 0x11, 0x81}}), -1},
      {"not Matroska", {'F', 'L', 'V', 0x01, 0x05, 0, 0, 0, 0x09}, -1},
      {"a Segment first", JoinedHead({kSegmentIdBytes, {0x81}}), -1},
      {"empty", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(remux::MatroskaStatedLength(c.head.data(), c.head.size()), c.length);
  }
  // A null head must give -1 even though the size passed with it claims 10 bytes.
  EXPECT_EQ(remux::MatroskaStatedLength(nullptr, 10), -1);
}

// Checks the stated length against the size on disk, which match because the film's Segment runs
// to the end of the file. An FLV that could not be made only leaves out the last check.
TEST(StatedLength, AWholeFilmStatesItsOwnSize) {
  const std::string film = remuxtest::H264AacFilm("mkv", 10);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program with libx264 is needed to make the film";
  struct stat st {};
  ASSERT_EQ(stat(film.c_str(), &st), 0);
  EXPECT_EQ(remux::FileStatedLength(film.c_str()), st.st_size);
  EXPECT_EQ(remux::FileStatedLength("/nonexistent.mkv"), -1);
  const std::string flv = remuxtest::H264AacFilm("flv", 10);
  if (!flv.empty()) {
    EXPECT_EQ(remux::FileStatedLength(flv.c_str()), -1);
  }
}

}  // namespace
