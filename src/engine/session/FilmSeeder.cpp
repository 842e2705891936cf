/*
 * Hashes a local file block by block, copies it into the cache folder under a name made from its
 * own hash, and writes the progress file that presents the copy as complete. SeedLocalFile drives
 * the work: ComputeBlockHashes supplies the table, size and hash text, and every later step is
 * built from these three. Both files are written under temporary names and renamed, and the hash
 * library is told last, so it does not learn of a film before its files are in place. No state is
 * kept between calls.
 */
#include "engine/session/FilmSeeder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/HashText.h"
#include "crypto/SHA1Wrapper.h"
#include "engine/session/FileSession.h"
#include "engine/session/FilmProgress.h"
#include "engine/session/HashDB2.h"
#include "engine/session/MyFileDataIO.h"
#include "port/HostInfo.h"
#include "port/PortFile.h"

namespace {

// An empty buffer counts as success and leaves an empty file. A short write leaves its partial
// file behind, so the caller must rename only after true.
bool WriteWhole(const std::string& path, const uint8_t* data, size_t len) {
  CPortFile f;
  if (f.Open(path.c_str(), false, true, true) != 0) return false;
  const bool ok = len == 0 || f.Write(data, len) == len;
  f.Close();
  return ok;
}

}  // namespace

// On false the outputs may be partly filled, so callers must drop them. Example: 600000 bytes give
// blocks of 262144, 262144 and 75712 bytes, hence a table of 3 * 20 = 60 bytes.
bool CFilmSeeder::ComputeBlockHashes(const char* pPath, std::vector<uint8_t>& table, uint64_t& u64Size,
                                     std::string& strHashText, std::string& strError,
                                     const std::atomic<bool>* pCancel) {
  CPortFile in;
  if (!pPath || in.Open(pPath, true, false, false) != 0) {
    // A null path never reaches Open, so errno would be stale here.
    const int err = pPath ? errno : EINVAL;
    strError = std::string("cannot open ") + (pPath ? pPath : "(null)") + ": " + std::strerror(err);
    return false;
  }
  const int64_t size = in.size();
  if (size <= 0) {
    strError = "the file is empty: there is nothing to seed";
    return false;
  }
  // This bound is also what lets SeedLocalFile narrow the size to 32 bits for the progress run.
  if (uint64_t(size) > CFileSession::kMaxFilmSize) {
    strError = "the file is too large for a film (4 GiB and more)";
    return false;
  }
  u64Size = uint64_t(size);
  table.clear();
  std::vector<uint8_t> block(CFileSession::kBlockSize);
  for (uint64_t off = 0; off < u64Size; off += CFileSession::kBlockSize) {
    if (pCancel && pCancel->load()) {
      strError = kSeedCancelled;
      return false;
    }
    // The last block is hashed at its true length, without padding.
    const size_t want = size_t(std::min<uint64_t>(CFileSession::kBlockSize, u64Size - off));
    if (in.Read(block.data(), want) != want) {
      strError = "read error";
      return false;
    }
    CSHA1Wrapper sha;
    sha.Add(block.data(), want);
    sha.Finish();
    SHA1_V h;
    sha.GetHash(h);
    table.insert(table.end(), h, h + 20);
  }
  CSHA1Wrapper sha;
  sha.Add(table.data(), table.size());
  sha.Finish();
  SHA1_V info;
  sha.GetHash(info);
  char text[kHashTextBufLen];
  HashToString(info, text);
  strHashText = text;
  return true;
}

bool CFilmSeeder::SeedLocalFile(HASHDB2& db, const char* pLocalPath, const char* pCacheDir, FILM_SEED_INFO& out,
                                std::string& strError, const std::atomic<bool>* pCancel) {
  std::vector<uint8_t> table;
  uint64_t size = 0;
  std::string hashText;
  if (!pCacheDir || !*pCacheDir) {
    strError = "no cache folder";
    return false;
  }
  // Also turns away a null pLocalPath before a string is made from it below.
  if (!ComputeBlockHashes(pLocalPath, table, size, hashText, strError, pCancel)) return false;

  // The film keeps the file's suffix, as the application names cache files.
  std::string local = pLocalPath;
  const size_t slash = local.rfind('/');
  const std::string name = slash == std::string::npos ? local : local.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // The last dot of the bare name counts: "a.tar.gz" gives ".gz", while ".hidden" and "film" give
  // no suffix.
  const std::string suffix = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::string dir = pCacheDir;
  if (dir.back() != '/') dir += '/';
  const std::string savePath = dir + hashText + suffix;

  // Data file: copied under a temporary name, then renamed into place.
  const std::string tmp = savePath + ".seed";
  {
    CPortFile in;
    const int fd =
        in.Open(pLocalPath, true, false, false) == 0 ? open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    if (fd < 0) {
      strError = "cannot create " + tmp;
      return false;
    }
    std::vector<uint8_t> buf(1 << 20);
    uint64_t copied = 0;
    int nWriteErrno = 0;  // why the copy stopped short, when a write said
    while (copied < size && !(pCancel && pCancel->load())) {
      const size_t n = in.Read(buf.data(), buf.size());
      if (n == 0) break;
      size_t put = 0;
      while (put < n) {
        const ssize_t w = write(fd, buf.data() + put, n - put);
        // A signal that interrupts the write before any byte went out is no failure; the same
        // bytes are tried again.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          nWriteErrno = w < 0 ? errno : ENOSPC;
          break;
        }
        put += size_t(w);
      }
      copied += put;
      if (put < n) break;
    }
    // Some file systems report a failed write only at close; an earlier write error is kept as the
    // cause.
    if (close(fd) != 0 && !nWriteErrno) nWriteErrno = errno;
    // A source that shrank or grew since hashing also fails here, as the count no longer equals
    // size.
    if (copied != size || nWriteErrno) {
      unlink(tmp.c_str());
      if (pCancel && pCancel->load()) {
        strError = kSeedCancelled;
      } else if (nWriteErrno == ENOSPC || nWriteErrno == EDQUOT) {
        out.bNoRoom = true;
        uint64_t blockSize = 0;
        // dir ends in a slash by now; the message drops it unless dir is just "/".
        strError = "no room for its copy in the cache folder " + dir.substr(0, dir.size() > 1 ? dir.size() - 1 : 1) +
                   ": it needs " + std::to_string(size) + " bytes, " +
                   std::to_string(GetFreeDiskSpaceInBytes(dir.c_str(), &blockSize)) + " are free";
      } else if (nWriteErrno) {
        strError = "copying it into the cache folder " + dir.substr(0, dir.size() > 1 ? dir.size() - 1 : 1) +
                   " failed: " + std::strerror(nWriteErrno);
      } else {
        strError = "copying it into the cache folder failed: it could not be read to its end";
      }
      return false;
    }
  }
  if (rename(tmp.c_str(), savePath.c_str()) != 0) {
    unlink(tmp.c_str());
    strError = "cannot rename " + tmp;
    return false;
  }

  // Progress file: one run covering the whole film, none of it bad.
  CFilmProgress::Image image;
  image.strSavePath = savePath;
  uint8_t info[20];
  HashFromString(hashText.c_str(), info);
  std::memcpy(image.infoHash, info, 20);
  image.u64FileSize = size;
  PARTIAL_BLOCK run;
  run.offset = 0;
  run.length = uint32_t(size);  // films stay below 4 GiB
  run.bad = 0;
  // CFilmStorage::ApplyProgressImage rounds the run up to whole blocks: 600000 bytes mark blocks 0
  // to 2 complete, yet unverified until checked against their hashes.
  image.records.push_back(run);
  CMyFileDataIO io(8192);
  CFilmProgress::Build(image, io);
  const std::string rec = savePath + ".zrrec";
  if (!WriteWhole(rec + ".sav", io.GetDataBuf(), io.GetDataSize()) ||
      rename((rec + ".sav").c_str(), rec.c_str()) != 0) {
    strError = "cannot write " + rec;
    return false;
  }
  // A refusal here leaves the data and progress files in the cache folder.
  if (!db.saveHash2Block(hashText.c_str(), table.data(), uint32_t(table.size()))) {
    strError = "the hash library did not take the block-hash table";
    return false;
  }
  db.saveFile2Hash(savePath.c_str(), hashText.c_str());
  out.strHashText = hashText;
  out.strSavePath = savePath;
  out.u64Size = size;
  return true;
}
