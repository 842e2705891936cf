// C stream file with 64-bit offsets.
#include "port/PortFile.h"

#include <sys/types.h>

#include <cerrno>

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

CPortFile::CPortFile() : m_pFile(nullptr), m_lastOp(LastOp::kNone) {}

CPortFile::~CPortFile() { Close(); }

int CPortFile::Open(const char* lpszPath, bool bReadOnly, bool bCreate, bool bTruncate, bool /*bUnused1*/,
                    bool /*bUnused2*/) {
  Close();  // reopening must not leak the previous stream
  if (!lpszPath) return -1;
  m_strPath = lpszPath;
  const char* mode = bReadOnly ? "rb" : (bTruncate ? "w+b" : "r+b");
  m_pFile = std::fopen(lpszPath, mode);
  // Only a missing file is created: "w+b" on a file that exists but failed to open for
  // another reason (out of descriptors, memory) would truncate its data.
  if (!m_pFile && errno == ENOENT && !bReadOnly && !bTruncate && bCreate) m_pFile = std::fopen(lpszPath, "w+b");
  m_lastOp = LastOp::kNone;
  return m_pFile ? 0 : -1;
}

void CPortFile::Close() {
  if (m_pFile) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  m_lastOp = LastOp::kNone;
}

void CPortFile::SwitchTo(LastOp op) {
  if (m_lastOp != LastOp::kNone && m_lastOp != op) fseeko(m_pFile, 0, SEEK_CUR);
  m_lastOp = op;
}

size_t CPortFile::Read(void* pBuf, size_t nLen) {
  if (!m_pFile || !pBuf) return 0;
  SwitchTo(LastOp::kRead);
  return std::fread(pBuf, 1, nLen, m_pFile);
}

size_t CPortFile::Write(const void* pBuf, size_t nLen) {
  if (!m_pFile || !pBuf) return 0;
  SwitchTo(LastOp::kWrite);
  return std::fwrite(pBuf, 1, nLen, m_pFile);
}

int CPortFile::Seek(int64_t nOffset, int nOrigin) {
  if (!m_pFile) return 0;
  m_lastOp = LastOp::kNone;  // a seek separates reads from writes
  return fseeko(m_pFile, static_cast<off_t>(nOffset), nOrigin) == 0 ? 0 : -1;
}

int64_t CPortFile::size() {
  if (!m_pFile) return 0;
  const off_t pos = ftello(m_pFile);
  if (pos < 0) return 0;
  if (fseeko(m_pFile, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(m_pFile);
  fseeko(m_pFile, pos, SEEK_SET);
  m_lastOp = LastOp::kNone;
  return end < 0 ? 0 : static_cast<int64_t>(end);
}
