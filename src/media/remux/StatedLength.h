// The length a film file's own head gives for the whole file, to tell a file that was cut short
// (a copy that stopped, a download not finished) from a whole one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace remux {

// Bytes of a file's head that StatedLength needs at most.
inline constexpr size_t kStatedLengthHead = 65536;

// The length in bytes that a Matroska head states for its file: where its Segment ends, from
// the Segment's size. -1 when the head is not a Matroska head, ends before the Segment's size,
// or the Segment's size is unknown (a file written as a stream states none).
int64_t MatroskaStatedLength(const uint8_t* head, size_t len);

// The same over the head of the file at path (at most kStatedLengthHead bytes are read); -1
// also when it cannot be read.
int64_t FileStatedLength(const char* path);

}  // namespace remux
