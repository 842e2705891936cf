// The engine's hash library: verified block-hash tables and finished films, kept across runs
// in three SQLite files of the configuration directory. One per engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/session/SqliteOperater.h"
#include "port/PortLock.h"

class HASHDB2 {
 public:
  // Table file names and their creation statements, exactly as every client writes them.
  static const char* const kFile2HashDb;
  static const char* const kHash2BlockDb;
  static const char* const kHash2PcrcDb;
  static const char* const kCreateFile2Hash;
  static const char* const kCreateHash2Block;
  static const char* const kCreateHash2Pcrc;

  class HD_FILE2HASH : public CSqliteOperater {
   public:
    int OnSqliteExecCallback(int argc, char** argv, char** azColName) override;
    // Inserts a row for the path, or updates every row of that path.
    bool saveFile2Hash(const char* pPath, const char* pHash, uint64_t u64Size, const char* pTimeText);
    // The first row of that path: its hash, size and modification-time texts.
    bool loadFile2Hash(const char* pPath, std::string& strHash, std::string& strSize, std::string& strTime);

    std::string m_strHash, m_strSize, m_strLastMT;  // the last row seen
    int m_nRows = 0;                                // row counter
  };

  class HD_HASH2BLOCK : public CSqliteOperater {
   public:
    int OnSqliteExecCallback(int, char**, char**) override { return 0; }
    bool saveHash2Block(const char* pHash, const uint8_t* pTable, uint32_t nLen);
    // Copies the first row's table when it fits in nLen bytes; nLen becomes its size.
    bool loadHash2Block(const char* pHash, uint8_t* pBuffer, uint32_t& nLen);
  };

  class HD_HASH2PIECECRC : public CSqliteOperater {
   public:
    int OnSqliteExecCallback(int, char**, char**) override { return 0; }
  };

  HASHDB2() = default;
  HASHDB2(const HASHDB2&) = delete;
  HASHDB2& operator=(const HASHDB2&) = delete;

  // Opens (creating when missing) the three files in pConfigDir; the third file's result.
  bool init(const char* pConfigDir);
  void deinit();

  // Saves a verified block-hash table under the film's hash text (one row per hash).
  bool saveHash2Block(const char* pHash, const uint8_t* pTable, uint32_t nLen);
  // Loads the table; true only when its SHA-1, as hash text, equals pHash.
  bool loadHash2Block(const char* pHash, uint8_t* pBuffer, uint32_t& nLen);
  // Records a finished film: its path, hash text, size and modification time.
  bool saveFile2Hash(const char* pPath, const char* pHash);
  // True when the film at pPath was recorded finished under pHash and the file still has
  // the recorded size and modification time (so a finished film is not fetched again).
  bool isFileFinished(const char* pPath, const char* pHash, uint64_t u64Size);

  // Size and local modification-time text ("%Y-%m-%d %H:%M:%S") of a file.
  static bool StatFile(const char* pPath, uint64_t& u64Size, std::string& strTime);

  HD_FILE2HASH m_file2hash;
  HD_HASH2BLOCK m_hash2block;
  HD_HASH2PIECECRC m_hash2pcrc;

 private:
  static bool OpenOrCreate(CSqliteOperater& db, const std::string& strPath, const char* pTable, const char* pCreate);

  std::string m_strConfigDir;
  CPortLock m_csFile2Hash, m_csHash2Block, m_csHash2Pcrc;
};

class IEngineHashLibrary;
// An engine's library as its hash-library service: opened once (a second open is a no-op while it
// is open), closed by the work thread's end.
std::unique_ptr<IEngineHashLibrary> MakeHashLibraryService(HASHDB2& db);
