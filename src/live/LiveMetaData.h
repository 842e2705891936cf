// _stMetaData: the 24-byte stream description a source channel keeps from the source's
// "onMetaData" (little-endian on the wire between peers, stored as the metadata block).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct _stMetaData {
  uint16_t wReserved;  // zero
  uint8_t audiochannels;
  uint8_t audiocodecid;
  uint32_t audiodatarate;
  uint32_t audiosamplerate;
  uint8_t avclevel;
  uint8_t avcprofile;
  uint8_t framerate;
  uint8_t videocodecid;
  uint16_t height;
  uint16_t width;
  uint32_t videodatarate;

  // The record counts as present when its audio sample rate or its AVC level is set.
  bool IsPresent() const { return audiosamplerate != 0 || avclevel != 0; }
};
#pragma pack(pop)

static_assert(sizeof(_stMetaData) == 24, "sizeof(_stMetaData) == 24");
static_assert(offsetof(_stMetaData, audiodatarate) == 4 && offsetof(_stMetaData, avclevel) == 12 &&
                  offsetof(_stMetaData, height) == 16 && offsetof(_stMetaData, videodatarate) == 20,
              "_stMetaData field offsets");
// The record is kept and exchanged as raw little-endian bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host");
