/*
 * Turns values into little-endian bytes and back over one vector, so the layout does not depend on
 * the machine's byte order. The constructor used fixes the direction for the object's life:
 * storing goes through Append, loading through Read and ReadLe, and both move m_nPos. The stream
 * carries no type marks, so values must be loaded in the order and widths in which they were
 * stored.
 */
#include "engine/session/MyFileDataIO.h"

#include <cstring>

#include "port/PortFile.h"

CMyFileDataIO::CMyFileDataIO(uint32_t nCapacity) : m_bStoring(true) { m_data.resize(nCapacity); }

CMyFileDataIO::CMyFileDataIO(const uint8_t* pData, size_t nLen) : m_bStoring(false) {
  if (pData && nLen > 0 && nLen <= kMaxLoadSize) m_data.assign(pData, pData + nLen);
  m_nLimit = m_data.size();
}

CMyFileDataIO::CMyFileDataIO(const char* pPath) : m_bStoring(false) {
  if (!pPath) return;
  CPortFile file;
  if (file.Open(pPath, true, false, false) != 0) {
    // The ".sav" copy is tried only when the first open fails; a main file that opens but is empty
    // or too large ends in an empty loader.
    const std::string sav = std::string(pPath) + ".sav";
    if (file.Open(sav.c_str(), true, false, false) != 0) return;
  }
  const int64_t size = file.size();
  if (size < 1 || size > int64_t(kMaxLoadSize)) return;
  m_data.resize(size_t(size));
  if (file.Read(m_data.data(), m_data.size()) != m_data.size()) m_data.clear();
  m_nLimit = m_data.size();
}

void CMyFileDataIO::LimitReadable(uint32_t nLen) {
  if (!m_bStoring && nLen <= m_data.size()) m_nLimit = nLen;
}

// Grows by at least n, so one resize is enough. With 10 bytes allocated, m_nPos 8, n 4 and grow
// 4096, the 2 free bytes are too few, the vector becomes 4106 long and the value fills bytes 8 to
// 11.
void CMyFileDataIO::Append(const void* p, size_t n, size_t grow) {
  if (!m_bStoring || n == 0) return;
  if (m_data.size() - m_nPos < n) m_data.resize(m_data.size() + (grow > n ? grow : n));
  std::memcpy(m_data.data() + m_nPos, p, n);
  m_nPos += n;
}

void CMyFileDataIO::Write(const void* pData, uint32_t nLen) {
  if (pData) Append(pData, nLen, 8192);
}

namespace {
template <class T>
void PutLe(uint8_t* out, T v) {
  // The lowest byte goes first: 0x01020304 is stored as 04 03 02 01.
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = uint8_t(uint64_t(v) >> (8 * i));
}
}  // namespace

CMyFileDataIO& CMyFileDataIO::operator<<(bool b) {
  const uint8_t v = b ? 1 : 0;
  Append(&v, 1, 4096);
  return *this;
}
CMyFileDataIO& CMyFileDataIO::operator<<(uint16_t v) {
  uint8_t b[2];
  PutLe(b, v);
  Append(b, 2, 4096);
  return *this;
}
CMyFileDataIO& CMyFileDataIO::operator<<(uint32_t v) {
  uint8_t b[4];
  PutLe(b, v);
  Append(b, 4, 4096);
  return *this;
}
CMyFileDataIO& CMyFileDataIO::operator<<(int32_t v) { return *this << uint32_t(v); }
CMyFileDataIO& CMyFileDataIO::operator<<(uint64_t v) {
  uint8_t b[8];
  PutLe(b, v);
  Append(b, 8, 4096);
  return *this;
}
CMyFileDataIO& CMyFileDataIO::operator<<(const std::string& s) {
  // A text longer than a 16-bit length can describe is cut (paths never are).
  const size_t n = s.size() < 0xFFFE ? s.size() : 0xFFFE;
  *this << uint16_t(n + 1);
  // Append ignores a zero length, so an empty text is stored as 01 00 00 and "ab" as 03 00 61 62
  // 00.
  Append(s.data(), n, 8192);
  const uint8_t zero = 0;
  Append(&zero, 1, 4096);
  return *this;
}
CMyFileDataIO& CMyFileDataIO::operator<<(const PARTIAL_BLOCK& pb) {
  *this << pb.offset << pb.length;
  Append(&pb.bad, 1, 4096);
  return *this;
}

bool CMyFileDataIO::Read(void* pData, uint32_t nLen) {
  if (m_bStoring || !pData || m_nLimit - m_nPos < nLen) return false;
  std::memcpy(pData, m_data.data() + m_nPos, nLen);
  m_nPos += nLen;
  return true;
}

template <class T>
T CMyFileDataIO::ReadLe(bool& ok) {
  // ok separates a stored 0 from a failed read. The numeric operators drop it, so their callers
  // need GetRemaining to tell the two apart.
  ok = false;
  if (m_bStoring || m_nLimit - m_nPos < sizeof(T)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(m_data[m_nPos + i]) << (8 * i);
  m_nPos += sizeof(T);
  ok = true;
  return T(v);
}

CMyFileDataIO& CMyFileDataIO::operator>>(uint32_t& v) {
  bool ok;
  v = ReadLe<uint32_t>(ok);
  return *this;
}
CMyFileDataIO& CMyFileDataIO::operator>>(int32_t& v) {
  bool ok;
  v = int32_t(ReadLe<uint32_t>(ok));
  return *this;
}
CMyFileDataIO& CMyFileDataIO::operator>>(uint64_t& v) {
  bool ok;
  v = ReadLe<uint64_t>(ok);
  return *this;
}
CMyFileDataIO& CMyFileDataIO::operator>>(std::string& s) {
  s.clear();
  bool ok;
  const size_t start = m_nPos;
  const uint16_t n = ReadLe<uint16_t>(ok);
  if (!ok) return *this;
  // The stored length includes the NUL, so 0 is never valid; testing it first also keeps the index
  // of the last byte from falling before the text.
  if (n == 0 || m_nLimit - m_nPos < n || m_data[m_nPos + n - 1] != 0) {
    m_nPos = start;  // not taken: the position stays
    return *this;
  }
  s.assign(reinterpret_cast<const char*>(m_data.data() + m_nPos), n - 1);
  m_nPos += n;
  return *this;
}
CMyFileDataIO& CMyFileDataIO::operator>>(PARTIAL_BLOCK& pb) {
  // 9 is 4 + 4 + 1. Checking the whole record at once means it is never half read, and ok needs no
  // test below.
  if (m_bStoring || m_nLimit - m_nPos < 9) {
    pb.offset = 0xFFFFFFFFu;
    pb.length = 0;
    pb.bad = 1;
    return *this;
  }
  bool ok;
  pb.offset = ReadLe<uint32_t>(ok);
  pb.length = ReadLe<uint32_t>(ok);
  pb.bad = m_data[m_nPos++];
  return *this;
}
