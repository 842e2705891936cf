// Where a film's seek index lies, read from the head of a partly downloaded file: the Matroska
// cue index named by the first SeekHead, or the RealMedia index offset of the PROP chunk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace downloader {

// Bytes of the file head the lookups read.
constexpr size_t kIndexHeadBytes = 262143;

uint32_t bswap32(const uint8_t* p);         // big-endian 32-bit read
uint64_t bswap64(const uint8_t* p);         // big-endian 64-bit read
uint32_t getbytebymem32(const uint8_t* p);  // the same as bswap32
void bswap2(uint8_t* p, size_t n);          // reverses n bytes in place

// Over a head in memory (any length; bytes past len count as absent).
bool mkv_is_matroska(const uint8_t* head, size_t len);
// The cue position: SeekHead offset + the SeekPosition that follows the last Cues SeekID in the
// head; 0 when there is none. Saturates at INT64_MAX.
int64_t mkv_cue_position(const uint8_t* head, size_t len);
bool rm_is_realmedia(const uint8_t* head, size_t len);
// The index offset field of the PROP chunk; 0 when it lies outside the head.
int64_t rm_index_offset(const uint8_t* head, size_t len);

// Over the head of an open file (read with pread; the file position is not moved).
int Is_MKVTypeFile2(int fd);
void get_mkvfile_index_bitstream2(int fd, int& bitrate, int64_t& index_pos, int64_t file_size);
int Is_RMTypeFile2(int fd);
void get_rmfile_index_bitstream2(int fd, int& bitrate, int64_t& index_pos);

}  // namespace downloader
