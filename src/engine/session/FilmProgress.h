// The film progress file (".zrrec"): builds its image and checks and reads one back.
// Magic "ZDL", version, save path, info hash, size, index offset, runs, enciphered trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/session/MyFileDataIO.h"

class CFilmProgress {
 public:
  static constexpr int32_t kVersion = 2;
  static constexpr uint32_t kTrailerLen = 32;
  static constexpr uint32_t kMinFileLen = 40;

  // What a progress file says about one film.
  struct Image {
    int32_t nVersion = 0;
    std::string strSavePath;
    uint8_t infoHash[20] = {};
    uint64_t u64FileSize = 0;
    uint64_t u64IndexOffset = 0;
    std::vector<PARTIAL_BLOCK> records;
  };

  // Why an image was refused, in the order the checks run.
  enum Result {
    kOk = 0,
    kBadMagic,    // not "ZDL" or shorter than kMinFileLen
    kBadTrailer,  // the enciphered MD5 text does not match
    kBadVersion,
    kOtherPath,
    kOtherHash,
    kOtherSize,
    kTooManyRecords,
    kRecordOutside,
  };

  // Writes the whole image, trailer included, into a storing buffer.
  static void Build(const Image& image, CMyFileDataIO& out);
  // Checks a loaded image against the film (path, hash, size, block count) and fills out.
  static Result Parse(CMyFileDataIO& in, const std::string& strSavePath, const uint8_t* infoHash, uint64_t u64FileSize,
                      uint32_t nBlockNum, Image& out);
  // The 32-byte trailer of the first nLen bytes: MD5 hex text enciphered with the default key.
  static void MakeTrailer(const uint8_t* pData, uint32_t nLen, uint8_t out[kTrailerLen]);
};
