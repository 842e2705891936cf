// Matroska and RealMedia heads for the tests.
#include "media/downloader/MatroskaHeads.h"

namespace dltest {

namespace {

void Put(std::vector<uint8_t>& v, std::initializer_list<uint8_t> bytes) { v.insert(v.end(), bytes); }

void PutBig(std::vector<uint8_t>& v, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> MatroskaHead(uint64_t cuePosition, int width, size_t* seekHead) {
  std::vector<uint8_t> v;
  // EBML header: DocType "matroska".
  Put(v, {0x1A, 0x45, 0xDF, 0xA3, 0x8B, 0x42, 0x82, 0x88, 'm', 'a', 't', 'r', 'o', 's', 'k', 'a'});
  // Segment of unknown size.
  Put(v, {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  if (seekHead) *seekHead = v.size();
  std::vector<uint8_t> info{0x4D, 0xBB, 0x8B, 0x53, 0xAB, 0x84, 0x15, 0x49, 0xA9, 0x66, 0x53, 0xAC, 0x81, 0x40};
  std::vector<uint8_t> cues{
      0x4D, 0xBB, static_cast<uint8_t>(0x80 | (8 + width)), 0x53, 0xAB, 0x84, 0x1C, 0x53, 0xBB, 0x6B,
      0x53, 0xAC, static_cast<uint8_t>(0x80 | width)};
  PutBig(cues, cuePosition, width);
  Put(v, {0x11, 0x4D, 0x9B, 0x74, static_cast<uint8_t>(0x80 | (info.size() + cues.size()))});
  v.insert(v.end(), info.begin(), info.end());
  v.insert(v.end(), cues.begin(), cues.end());
  // Void element filling the rest of a small head.
  Put(v, {0xEC, 0x90});
  v.insert(v.end(), 16, 0);
  return v;
}

std::vector<uint8_t> RealMediaHead(uint32_t indexOffset) {
  std::vector<uint8_t> v;
  Put(v, {'.', 'R', 'M', 'F'});
  PutBig(v, 18, 4);  // chunk size
  PutBig(v, 0, 2);   // version
  PutBig(v, 0, 4);   // file version
  PutBig(v, 4, 4);   // header count
  Put(v, {'P', 'R', 'O', 'P'});
  PutBig(v, 50, 4);                                    // chunk size
  PutBig(v, 0, 2);                                     // version
  for (int i = 0; i < 7; ++i) PutBig(v, 1000 + i, 4);  // bit rates, packet sizes, count, duration, preroll
  PutBig(v, indexOffset, 4);
  PutBig(v, 0x1000, 4);  // data offset
  PutBig(v, 2, 2);       // streams
  PutBig(v, 0, 2);       // flags
  return v;
}

}  // namespace dltest
