/*
 * Works out a byte rate, and for some formats a duration and the file offset of the index, from
 * the first bytes of a media file in memory. Each format has its own function, which checks the
 * signature, walks or scans the header and writes its findings to the reference arguments. The
 * functions share no state, only the small readers at the top. Where an offset is returned, 0
 * means that none was found. Some functions leave early without setting every output, so callers
 * should initialise them.
 */
#include "engine/session/MediaInfo.h"

#include <cmath>
#include <cstring>

namespace {

// GUIDs in the byte order they have in the file, so memcmp can compare them without conversion.
const uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfFilePropsGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                       0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAsfStreamBitrateGuid[16] = {0xCE, 0x75, 0xF8, 0x7B, 0x8D, 0x46, 0xD1, 0x11,
                                           0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2};
const uint8_t kAsfDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// True when [pos, pos + n) lies inside a buffer of nLen bytes (no overflow: all 64-bit).
bool Fits(uint64_t pos, uint64_t n, uint32_t nLen) { return pos <= nLen && n <= nLen - pos; }

// These readers check no bounds: the caller must have made sure that the bytes are there. Each
// byte is widened before the shift, because a plain int would overflow at 0x80 << 24.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

double BeDouble(const uint8_t* p) {
  uint64_t bits = Be64(p);
  double d;
  // memcpy moves the bit pattern without breaking the aliasing rules. The value is right where the
  // platform's double is the IEEE 754 one.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
float BeFloat(const uint8_t* p) {
  uint32_t bits = Be32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A computed rate as a 32-bit value: NaN and negatives give 0, huge values saturate.
uint32_t ToRate(double d) {
  // Written as a negation so that NaN, for which every ordering comparison is false, is caught
  // too. Casting NaN or an out-of-range value to an integer would be undefined.
  if (!(d > 0.0)) return 0;
  if (d >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(d);
}

// Reads an EBML variable-length size at p (at most 8 bytes, all inside the buffer).
// Returns its byte count, 0 when malformed or cut off.
uint32_t EbmlSize(const uint8_t* data, uint32_t nLen, uint32_t pos, uint64_t& value) {
  if (pos >= nLen) return 0;
  uint8_t first = data[pos];
  uint32_t width = 1;
  uint8_t mask = 0x80;
  // The leading zero bits of the first byte tell how many bytes follow. A first byte of 0 runs the
  // width up to 9 and is refused.
  while (width <= 8 && !(first & mask)) {
    ++width;
    mask >>= 1;
  }
  if (width > 8 || !Fits(pos, width, nLen)) return 0;
  // Drops the marker bit and keeps the bits below it. For 0x40 0x02 the width is 2 and the mask
  // 0x40, so the first byte gives 0 and the result is 2.
  value = first & uint8_t(mask - 1);
  for (uint32_t i = 1; i < width; ++i) value = (value << 8) | data[pos + i];
  return width;
}

}  // namespace

// There is no length argument: data must hold at least four bytes.
void CMediaInfo::GetByteByMem(uint32_t& nOut, const uint8_t* data) { nOut = Be32(data); }

uint64_t CMediaInfo::GetRmIndexOffsetAndRate(const uint8_t* data, uint32_t nLen, uint32_t& nByteRate,
                                             uint32_t& nDuration) {
  if (!data || nLen < 8 || std::memcmp(data, ".RMF", 4) != 0) return 0;
  const uint64_t h = Be32(data + 4);
  // The properties object is taken to follow the file header: its fields up to the index
  // offset (h + 38, 4 bytes) must lie inside the buffer.
  if (!Fits(h, 42, nLen)) return 0;
  // Bits per second become bytes per second with 5120 added: 800000 gives 100000 + 5120 = 105120.
  // The duration below goes from milliseconds to whole seconds.
  nByteRate = Be32(data + h + 14) / 8 + 5120;
  nDuration = Be32(data + h + 30) / 1000;
  return Be32(data + h + 38);
}

// Reads one ASF object at nPos: its total size, and on request one 64-bit field and a piece of its
// bytes. False means a wrong GUID or a read beyond the buffer; u64ObjectSize may already be set by
// then. The object as a whole need not fit, so a large one can be measured from its first 24
// bytes.
bool CMediaInfo::ReadAsfObjectToBuffer(const uint8_t* data, uint32_t nLen, const uint8_t* guid, uint64_t nPos,
                                       uint64_t& u64ObjectSize, uint8_t* pBuffer, uint32_t nCopyFrom,
                                       uint64_t& u64Value, uint32_t nValueAt, uint32_t nCopyLength, bool bNoCheck) {
  if (!data || !Fits(nPos, 24, nLen)) return false;
  if (!bNoCheck && guid && std::memcmp(data + nPos, guid, 16) != 0) return false;
  u64ObjectSize = Le64(data + nPos + 16);
  // Offset 0 lies in the GUID and is never a value, so it serves to say that none is wanted.
  if (nValueAt) {
    if (!Fits(nPos + nValueAt, 8, nLen)) return false;
    u64Value = Le64(data + nPos + nValueAt);
  }
  if (pBuffer && nCopyLength) {
    // At most 1024 bytes are copied, whatever the caller asks for.
    uint32_t n = nCopyLength > 1024 ? 1024 : nCopyLength;
    if (!Fits(nPos + nCopyFrom, n, nLen)) return false;
    std::memcpy(pBuffer, data + nPos + nCopyFrom, n);
  }
  return true;
}

uint64_t CMediaInfo::GetAsfIndexOffsetAndRate(const uint8_t* data, uint32_t nLen, uint64_t u64FileSize,
                                              uint32_t& nByteRate, uint32_t& nDuration) {
  uint64_t headerSize = 0, unused = 0;
  if (!ReadAsfObjectToBuffer(data, nLen, kAsfHeaderGuid, 0, headerSize, nullptr, 0, unused, 0, 0, false) ||
      !Fits(24, 4, nLen))
    return 0;
  const uint32_t nObjects = Le32(data + 24);
  // The child objects start after the 24-byte object header, the 4-byte count and 2 more bytes.
  uint64_t pos = 30;
  uint32_t flags = 0;
  uint64_t bitrateSum = 0;
  // The count comes from the file and may be huge, but each round moves at least 24 bytes on, so
  // the walk ends at the buffer's end at the latest.
  for (uint32_t i = 0; i < nObjects; ++i) {
    uint64_t size = 0;
    if (!ReadAsfObjectToBuffer(data, nLen, nullptr, pos, size, nullptr, 0, unused, 0, 0, true)) break;
    if (size < 24) break;  // an object of no size would never move the walk on
    // 92 bytes reach just past the flags, the last field read here.
    if (std::memcmp(data + pos, kAsfFilePropsGuid, 16) == 0 && Fits(pos, 92, nLen)) {
      // Play duration in 100-ns units at 64, flags at 88.
      nDuration = uint32_t(Le64(data + pos + 64) / 10000000);
      flags = Le32(data + pos + 88);
    } else if (std::memcmp(data + pos, kAsfStreamBitrateGuid, 16) == 0 && Fits(pos, 26, nLen)) {
      const uint16_t nRecords = Le16(data + pos + 24);
      for (uint32_t r = 0; r < nRecords; ++r) {
        const uint64_t rec = pos + 26 + uint64_t(r) * 6;
        // A record must also end inside its own object, or a count too large would add bytes of
        // the next object to the sum.
        if (!Fits(rec, 6, nLen) || rec + 6 > pos + size) break;
        bitrateSum += Le32(data + rec + 2);
      }
    }
    if (size > UINT64_MAX - pos) break;
    pos += size;
  }
  // Streams of 64000 and 256000 bits per second give 320000 / 8 + 5120 = 45120. With no bitrate
  // records the result is 5120.
  nByteRate = ToRate(double(bitrateSum / 8 + 5120));

  uint64_t dataSize = 0;
  // The data object has to start exactly where the header object ends. When it does not, the rate
  // and duration found so far still stand.
  if (!ReadAsfObjectToBuffer(data, nLen, kAsfDataGuid, headerSize, dataSize, nullptr, 0, unused, 0, 0, false)) return 0;
  if (dataSize > UINT64_MAX - headerSize) return 0;
  // The index is expected right behind the data object, so an offset at or past the file's end
  // means there is none.
  const uint64_t indexOffset = headerSize + dataSize;
  if (indexOffset >= u64FileSize) return 0;
  // Bit 0x2 is the ASF seekable flag; without it the offset is not reported.
  return (flags & 0x2) ? indexOffset : 0;
}

bool CMediaInfo::GetMp3Rate(const uint8_t* data, uint32_t nLen, uint64_t u64FileSize, uint32_t& nByteRate) {
  // Layer III bit rates in kbit/s by index, MPEG-1 and MPEG-2 (ISO/IEC 11172-3, 13818-3).
  static const uint32_t kMpeg1L3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const uint32_t kMpeg2L3[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  if (!data) return false;
  // The search covers at most the first 256 KiB, cut to the file and to the buffer.
  uint64_t span = u64FileSize < 262144 ? u64FileSize : 262144;
  if (span > nLen) span = nLen;
  // Three bytes are read at each position, so a span under 3 is never entered.
  for (uint64_t i = 0; i + 2 < span; ++i) {
    // The first position with twelve set bits decides: the function then returns, with a rate or
    // without.
    if (data[i] != 0xFF || (data[i + 1] & 0xF0) != 0xF0) continue;
    const uint8_t b1 = data[i + 1];
    const bool mpeg1 = (b1 & 0x08) != 0;
    if (((b1 >> 1) & 0x3) != 0x1) return false;  // not Layer III
    // The upper four bits of the third byte are the index. For FF FB 90 the version bit says
    // MPEG-1, the layer bits are 1 and the index is 9, so 128 kbit/s becomes 128 * 1024 / 8 =
    // 16384 bytes per second.
    const uint32_t kbps = (mpeg1 ? kMpeg1L3 : kMpeg2L3)[data[i + 2] >> 4];
    if (kbps == 0) return false;  // free-format or forbidden index: no rate to give
    nByteRate = kbps * 1024 / 8;
    return true;
  }
  return false;
}

uint64_t CMediaInfo::GetMkvIndexOffsetAndRate(const uint8_t* data, uint32_t nLen, uint64_t u64FileSize,
                                              uint32_t& nByteRate) {
  if (!data || nLen < 4 || Be32(data) != 0x1A45DFA3) return 0;
  uint64_t indexOffset = 0;
  bool seekHeadSeen = false;
  int64_t infoPos = -1;
  // Looks for element IDs byte by byte instead of following the element sizes. Only the first
  // SeekHead is used.
  for (uint32_t pos = 0; pos + 4 <= nLen; ++pos) {
    const uint32_t id = Be32(data + pos);
    if (!seekHeadSeen && id == 0x114D9B74) {
      seekHeadSeen = true;
      // A Seek entry names Cues (1C53BB6B) and then carries its SeekPosition (53AC).
      for (uint32_t q = pos + 4; q + 4 <= nLen; ++q) {
        if (Be32(data + q) != 0x1C53BB6B) continue;
        if (!Fits(q + 4, 3, nLen) || data[q + 4] != 0x53 || data[q + 5] != 0xAC) continue;
        // The low four bits of the one-byte size give the length of the position: 0x82 means 2
        // bytes, 0x88 means 8.
        const uint32_t width = data[q + 6] & 0x0F;
        if (width == 0 || width > 8 || !Fits(q + 7, width, nLen)) continue;
        uint64_t value = 0;
        for (uint32_t k = 0; k < width; ++k) value = (value << 8) | data[q + 7 + k];
        // The position is counted from the SeekHead itself, which is thereby taken as the start of
        // the segment's data. A SeekHead at 52 with the bytes 53 AC 82 10 00 gives 52 + 4096 =
        // 4148.
        if (value <= UINT64_MAX - pos) indexOffset = pos + value;
        break;
      }
    }
    // Stops at the first Cluster or Info ID. A Cluster first leaves infoPos at -1, and the rate
    // then falls to the default below.
    if (pos > 0 && (id == 0x1F43B675 || id == 0x1549A966)) {
      if (id == 0x1549A966) infoPos = pos;
      break;
    }
  }

  uint32_t rate = 0;
  if (infoPos >= 0) {
    bool haveScale = false, haveDuration = false;
    double durationMs = 0;
    for (uint32_t pos = uint32_t(infoPos) + 4; pos + 2 <= nLen; ++pos) {
      if (pos + 4 <= nLen && Be32(data + pos) == 0x1F43B675) break;
      if (!haveScale && pos + 3 <= nLen && data[pos] == 0x2A && data[pos + 1] == 0xD7 && data[pos + 2] == 0xB1) {
        uint64_t size = 0;
        // Only the presence of a well-formed scale is noted; its value is not read.
        if (EbmlSize(data, nLen, pos + 3, size) && size >= 1 && size <= 8) haveScale = true;
      }
      if (!haveDuration && data[pos] == 0x44 && data[pos + 1] == 0x89) {
        uint64_t size = 0;
        const uint32_t w = EbmlSize(data, nLen, pos + 2, size);
        // EBML floats of 4 and 8 bytes are taken; a duration of another size is passed over and
        // the scan goes on.
        if (w && (size == 4 || size == 8) && Fits(pos + 2 + w, size, nLen)) {
          const uint8_t* v = data + pos + 2 + w;
          durationMs = size == 4 ? double(BeFloat(v)) : BeDouble(v);
          haveDuration = true;
        }
      }
    }
    // Duration is taken in milliseconds whatever the time code scale says.
    if (haveScale && haveDuration && durationMs / 1000.0 > 0.0)
      rate = ToRate(double(u64FileSize) / (durationMs / 1000.0) + 5120.0);
  }
  // Replaces a rate outside these limits, and the 0 left when no duration was found. A file of
  // 900000000 bytes lasting 6000000 ms gives 150000 + 5120 = 155120 and is kept.
  if (rate < 5120 || rate > 10485760) rate = 102400;
  nByteRate = rate;
  return indexOffset;
}

namespace {

// Boxes whose children the scan must see: the sample tables sit several levels down inside a
// track.
bool IsMp4Container(const uint8_t* t) {
  return !std::memcmp(t, "trak", 4) || !std::memcmp(t, "mdia", 4) || !std::memcmp(t, "minf", 4) ||
         !std::memcmp(t, "stbl", 4);
}

// Boxes skipped whole, some of which have children of their own; nothing inside them is looked at.
bool IsMp4KnownLeaf(const uint8_t* t) {
  static const char* const kKnown[] = {"vmhd", "smhd", "nmhd", "tkhd", "mdhd", "hdlr", "dinf", "edts", "udta", "iods",
                                       "mvex", "ipmc", "stsd", "stts", "ctts", "stsc", "stsz", "stz2", "stco", "co64",
                                       "stsh", "stdp", "sdtp", "sbgp", "sgpd", "subs", "padb", "hint"};
  for (const char* k : kKnown)
    if (!std::memcmp(t, k, 4)) return true;
  return false;
}

}  // namespace

uint64_t CMediaInfo::GetMp4IndexOffsetAndRate(const uint8_t* data, uint32_t nLen, uint64_t u64FileSize,
                                              uint32_t& nByteRate, uint32_t& nDuration) {
  // Set before any check, so every way out leaves a usable rate.
  nByteRate = 102400;
  if (!data) return 0;
  bool mvhdSeen = false, stssSeen = false;
  uint64_t r = 0;
  uint64_t pos = 0;
  while (Fits(pos, 8, nLen)) {
    const uint64_t size = Be32(data + pos);
    // Sizes 0 and 1, which MP4 uses for a box reaching to the file's end and for a 64-bit size,
    // also end the walk here.
    if (size < 8) break;
    const uint8_t* type = data + pos + 4;
    // Once the movie header has been read, the media data marks the end of the search. Media data
    // that comes first is stepped over by its size, so moov is then found only if the buffer
    // reaches that far.
    if (mvhdSeen && !std::memcmp(type, "mdat", 4)) break;
    if (!std::memcmp(type, "moov", 4)) {
      // Inside moov the walk is a scan: containers are entered, known boxes skipped
      // by their size, anything else moves on by one byte.
      const uint64_t end = pos + size < nLen ? pos + size : nLen;
      uint64_t p = pos + 8;
      while (p + 8 <= end) {
        const uint64_t sz = Be32(data + p);
        const uint8_t* t = data + p + 4;
        if (IsMp4Container(t) && sz >= 8) {
          // Steps over the box header alone, so the first child is examined next.
          p += 8;
        } else if (!std::memcmp(t, "mvhd", 4) && sz >= 8) {
          if (Fits(p, 32, nLen)) {
            uint64_t timescale, duration;
            // Version 1 has 64-bit creation and modification times, which push the timescale from
            // 20 to 28 and the duration from 24 to 32, where it takes 8 bytes.
            if (data[p + 8] == 1 && Fits(p, 40, nLen)) {
              timescale = Be32(data + p + 28);
              duration = Be64(data + p + 32);
            } else {
              timescale = Be32(data + p + 20);
              duration = Be32(data + p + 24);
            }
            mvhdSeen = true;
            // A timescale of 600 and a duration of 72000 give 120 seconds; a file of 24000000
            // bytes then has r = 200000 + 1024 = 201024. A zero timescale or a film under one
            // second gives r = 0, which keeps the default rate.
            const uint64_t seconds = timescale ? duration / timescale : 0;
            nDuration = uint32_t(seconds > 0xFFFFFFFFu ? 0xFFFFFFFFu : seconds);
            r = seconds ? u64FileSize / seconds + 1024 : 0;
          }
          p += sz;
        } else if (!std::memcmp(t, "stss", 4) && sz >= 8) {
          // Only the presence of the sync sample table counts; its entries are not read.
          stssSeen = true;
          p += sz;
        } else if (IsMp4KnownLeaf(t) && sz >= 8) {
          p += sz;
        } else {
          p += 1;
        }
      }
    }
    // The computed rate replaces the default only within these limits and when a sync sample table
    // was seen.
    if (r >= 10241 && r <= 10239999 && stssSeen) nByteRate = uint32_t(r);
    pos += size;
  }
  return 0;
}

uint64_t CMediaInfo::GetFlvIndexOffsetAndRate(const uint8_t* data, uint32_t nLen, uint64_t u64FileSize,
                                              uint32_t& nByteRate, uint32_t& nDuration, uint32_t& nScriptEnd,
                                              bool& bHasVideo, bool& bHasAudio) {
  nByteRate = 81920;
  if (!data || nLen < 9 || std::memcmp(data, "FLV", 3) != 0 || data[3] != 1) return 0;
  // The header's own size field plus the 4-byte tag size that follows it: 9 + 4 = 13 in the usual
  // case.
  const uint64_t tag = uint64_t(Be32(data + 5)) + 4;
  // Type 18 is a script tag. Any other first tag leaves the rate at the default and the remaining
  // outputs unset.
  if (!Fits(tag, 11, nLen) || data[tag] != 18) return 0;
  bHasAudio = (data[4] & 0x04) != 0;
  bHasVideo = (data[4] & 0x01) != 0;
  const uint32_t dataSize = (uint32_t(data[tag + 1]) << 16) | (uint32_t(data[tag + 2]) << 8) | data[tag + 3];
  // Offset of the first byte after the script data: a tag at 13 with 300 bytes of data ends at 13
  // + 11 + 300 = 324.
  nScriptEnd = uint32_t(tag + 11 + dataSize);

  struct Prop {
    const char* name;
    size_t len;
    bool found;
    double value;
  } props[] = {{"duration", 8, false, 0},
               {"filesize", 8, false, 0},
               {"videodatarate", 13, false, 0},
               {"audiodatarate", 13, false, 0}};
  const uint64_t first = 37;
  const uint64_t last = first + dataSize;
  for (uint64_t p = first; p < last && p < nLen; ++p) {
    for (Prop& prop : props) {
      // The first match of each name is kept. Nine more bytes are needed after the name: one for
      // the type marker and eight for the number.
      if (prop.found || !Fits(p, prop.len + 9, nLen)) continue;
      if (std::memcmp(data + p, prop.name, prop.len) != 0) continue;
      if (data[p + prop.len] != 0) continue;  // AMF number marker
      prop.value = BeDouble(data + p + prop.len + 1);
      prop.found = true;
    }
  }
  const Prop& duration = props[0];
  // Without a usable duration no average can be formed, so the base rate is raised by whichever
  // data rates were found. nDuration is left as the caller had it.
  if (!duration.found || !(duration.value > 0.0) || std::isnan(duration.value)) {
    double rate = 81920;
    for (int i = 2; i < 4; ++i)
      if (props[i].found && props[i].value > 0) rate += props[i].value * 1024;
    nByteRate = ToRate(rate);
    return 0;
  }
  nDuration = ToRate(duration.value);
  // The size named in the metadata is preferred to the caller's. With 30000000 bytes and 200
  // seconds the rate is 150000, with nothing added on top.
  const double size = props[1].found && props[1].value > 0 ? props[1].value : double(u64FileSize);
  nByteRate = ToRate(size / duration.value);
  return 0;
}
