// The film progress file (".zrrec"): builds its image and checks and reads one back.
// Magic "ZDL", version, save path, info hash, size, index offset, runs, enciphered trailer.
// Between the runs and the trailer an image may hold the HTTP-source section: "HSRC", a count
// (unsigned 32-bit) and that many (offset, length) pairs (unsigned 32-bit each), the runs of
// complete blocks whose every piece came from HTTP sources that hold no block-hash list. A
// reader takes the trailer from the file's end and the runs from the front, so one that knows
// no section passes over it; an image without one names no such block.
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
  static constexpr uint32_t kBlockBytes = 262144;

  // What a progress file says about one film.
  struct Image {
    int32_t nVersion = 0;
    std::string strSavePath;
    uint8_t infoHash[20] = {};
    uint64_t u64FileSize = 0;
    uint64_t u64IndexOffset = 0;
    std::vector<PARTIAL_BLOCK> records;
    // Runs (offset, length; the bad byte unused) of blocks taken from HTTP sources without a list.
    std::vector<PARTIAL_BLOCK> httpRuns;
  };
  static constexpr char kHttpRunsTag[4] = {'H', 'S', 'R', 'C'};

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
  // Checks a loaded image against the film (path, hash, size, block count) and fills out. An
  // HTTP-source section that does not fit the film is passed over (its blocks' sources unknown).
  static Result Parse(CMyFileDataIO& in, const std::string& strSavePath, const uint8_t* infoHash, uint64_t u64FileSize,
                      uint32_t nBlockNum, Image& out);
  // The 32-byte trailer of the first nLen bytes: MD5 hex text enciphered with the default key.
  static void MakeTrailer(const uint8_t* pData, uint32_t nLen, uint8_t out[kTrailerLen]);

 private:
  // The HTTP-source section after the runs, when there is one that fits the film; else none.
  static void ReadHttpRuns(CMyFileDataIO& in, uint64_t u64FileSize, uint32_t nBlockNum, std::vector<PARTIAL_BLOCK>& out);
};
