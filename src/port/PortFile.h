// File opened read-only, for update or created, with 64-bit offsets and sizes; the film
// data file derives from it. No lock: one thread uses a file object at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CPortFile {
 public:
  CPortFile();
  virtual ~CPortFile();  // closes the stream
  CPortFile(const CPortFile&) = delete;
  CPortFile& operator=(const CPortFile&) = delete;

  // Mode "rb" when bReadOnly, else "w+b" when bTruncate, else "r+b"; an "r+b" open
  // that fails because the file is missing retries, with bCreate set, with "w+b"
  // (created empty). A stream already open is
  // closed first. The path is remembered. 0 on success, -1 on failure (stream null).
  int Open(const char* lpszPath, bool bReadOnly, bool bCreate, bool bTruncate, bool bUnused1 = false,
           bool bUnused2 = false);
  void Close();
  int IsValid() const { return m_pFile ? 1 : 0; }

  // Bytes transferred; 0 when no stream is open.
  size_t Read(void* pBuf, size_t nLen);
  size_t Write(const void* pBuf, size_t nLen);
  // nOrigin SEEK_SET, SEEK_CUR or SEEK_END; 0 on success, -1 on failure, 0 when closed.
  int Seek(int64_t nOffset, int nOrigin);
  // Length of the file without moving the position; 0 when closed.
  int64_t size();

  const std::string& GetPath() const { return m_strPath; }

 protected:
  std::string m_strPath;
  FILE* m_pFile;

 private:
  // C streams need a positioning call between a write and a following read (and the
  // reverse); Read and Write insert one when the direction changes.
  enum class LastOp { kNone, kRead, kWrite };
  void SwitchTo(LastOp op);
  LastOp m_lastOp;
};
