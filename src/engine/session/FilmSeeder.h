// Seeding without a network: turns a local file into a complete cached film (data file,
// progress file, block-hash table and finished-film record), so a session opens it complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class HASHDB2;

struct FILM_SEED_INFO {
  std::string strHashText;  // the film's 32-character info-hash text
  std::string strSavePath;  // cache folder + "/" + hash text + the file's suffix
  uint64_t u64Size = 0;
  bool bNoRoom = false;  // failed: the cache folder's volume had no room for the copy
};

class CFilmSeeder {
 public:
  // SHA-1 of every 262144-byte block of the file, in order, and the info hash (the SHA-1 of
  // that table) as hash text. False with a reason for an unreadable, empty or too large file,
  // and (reason kSeedCancelled) once *pCancel is set, looked at between blocks.
  static bool ComputeBlockHashes(const char* pPath, std::vector<uint8_t>& table, uint64_t& u64Size,
                                 std::string& strHashText, std::string& strError,
                                 const std::atomic<bool>* pCancel = nullptr);
  // Copies the file into pCacheDir as a complete film and records it in the hash library
  // (db must be open). False with a reason on any failure; nothing half-written stays
  // under the film's name. *pCancel set while the file is read or copied ends the seeding
  // there (reason kSeedCancelled), its partial copy removed.
  static bool SeedLocalFile(HASHDB2& db, const char* pLocalPath, const char* pCacheDir, FILM_SEED_INFO& out,
                            std::string& strError, const std::atomic<bool>* pCancel = nullptr);
  static constexpr const char* kSeedCancelled = "stopped";
};
