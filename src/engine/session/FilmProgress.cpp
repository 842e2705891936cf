/*
 * Writes a film's progress image into a buffer and reads one back, refusing an image that does not
 * belong to the film at hand. Build lays the fields down in a fixed order and closes them with a
 * trailer computed over everything before it. Parse recomputes that trailer first, then reads the
 * fields in the same order and stops at the first mismatch. No state is kept between calls, and
 * Parse fills its output as it goes, so the output is complete only after kOk.
 */
#include "engine/session/FilmProgress.h"

#include <cstring>

#include "crypto/MD5Wrapper.h"
#include "crypto/ZrIdea.h"

void CFilmProgress::MakeTrailer(const uint8_t* pData, uint32_t nLen, uint8_t out[kTrailerLen]) {
  const std::string md5 = CMD5Wrapper::GetMD5(pData, nLen);
  // Copies 32 bytes without looking at the string's length, so GetMD5 must return the digest as
  // hex text.
  std::memcpy(out, md5.data(), kTrailerLen);
  CZrIdea idea;
  idea.SetDefaultKey();
  idea.Idea_Encrypto(out, int(kTrailerLen));
}

void CFilmProgress::Build(const Image& image, CMyFileDataIO& out) {
  out.Write("ZDL", 3);
  out << int32_t(kVersion) << image.strSavePath;
  out.Write(image.infoHash, 20);
  out << image.u64FileSize << image.u64IndexOffset << uint32_t(image.records.size());
  for (const PARTIAL_BLOCK& pb : image.records) out << pb;
  if (!image.httpRuns.empty()) {
    out.Write(kHttpRunsTag, 4);
    out << uint32_t(image.httpRuns.size());
    for (const PARTIAL_BLOCK& run : image.httpRuns) out << run.offset << run.length;
  }
  // The trailer covers the optional section too, so nothing may be written between computing it
  // and appending it.
  uint8_t trailer[kTrailerLen];
  MakeTrailer(out.GetDataBuf(), out.GetDataSize(), trailer);
  out.Write(trailer, kTrailerLen);
}

CFilmProgress::Result CFilmProgress::Parse(CMyFileDataIO& in, const std::string& strSavePath, const uint8_t* infoHash,
                                           uint64_t u64FileSize, uint32_t nBlockNum, Image& out) {
  const uint8_t* data = in.GetDataBuf();
  const uint32_t size = in.GetDataSize();
  if (!data || size < kMinFileLen || std::memcmp(data, "ZDL", 3) != 0) return kBadMagic;
  uint8_t trailer[kTrailerLen];
  // Cannot wrap: the length check above leaves at least 40 - 32 = 8 bytes.
  const uint32_t body = size - kTrailerLen;
  MakeTrailer(data, body, trailer);
  if (std::memcmp(trailer, data + body, kTrailerLen) != 0) return kBadTrailer;
  in.LimitReadable(body);  // the records end where the trailer begins

  char magic[3];
  in.Read(magic, 3);
  in >> out.nVersion;
  if (out.nVersion != 1 && out.nVersion != 2) return kBadVersion;
  in >> out.strSavePath;
  if (out.strSavePath != strSavePath) return kOtherPath;
  if (!in.Read(out.infoHash, 20) || !infoHash || std::memcmp(out.infoHash, infoHash, 20) != 0) return kOtherHash;
  if (out.nVersion == 2) {
    in >> out.u64FileSize >> out.u64IndexOffset;
  } else {
    // Version 1 holds both values in 32 bits. The skip count is widened before it is multiplied,
    // since 0x40000000 * 4 would wrap to 0 in 32 bits and pass the test.
    uint32_t size32 = 0, index32 = 0, skip = 0;
    in >> size32 >> index32 >> skip;
    out.u64FileSize = size32;
    out.u64IndexOffset = index32;
    // k 32-bit values follow that nothing uses; a count past the data cannot be skipped.
    if (uint64_t(skip) * 4 > in.GetRemaining()) return kTooManyRecords;
    for (uint32_t i = 0; i < skip; ++i) {
      uint32_t unused;
      in >> unused;
    }
  }
  if (out.u64FileSize != u64FileSize) return kOtherSize;
  uint32_t count = 0;
  in >> count;
  // Checked before the reserve, so a damaged count cannot ask for a huge allocation.
  if (count > nBlockNum) return kTooManyRecords;
  out.records.clear();
  out.records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    PARTIAL_BLOCK pb;
    in >> pb;
    if (uint64_t(pb.offset) >= u64FileSize) return kRecordOutside;
    out.records.push_back(pb);
  }
  ReadHttpRuns(in, u64FileSize, nBlockNum, out.httpRuns);
  return kOk;
}

void CFilmProgress::ReadHttpRuns(CMyFileDataIO& in, uint64_t u64FileSize, uint32_t nBlockNum,
                                 std::vector<PARTIAL_BLOCK>& out) {
  out.clear();
  char tag[4];
  if (in.GetRemaining() < 8 || !in.Read(tag, 4) || std::memcmp(tag, kHttpRunsTag, 4) != 0) return;
  uint32_t count = 0;
  in >> count;
  if (count > nBlockNum || uint64_t(count) * 8 > in.GetRemaining()) return;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    PARTIAL_BLOCK run;
    in >> run.offset >> run.length;
    // One run that does not fit drops them all: offset 262144 is a block start, 262145 empties the
    // list. Parse still returns kOk.
    if (uint64_t(run.offset) >= u64FileSize || run.offset % kBlockBytes != 0) {
      out.clear();
      return;
    }
    out.push_back(run);
  }
}
