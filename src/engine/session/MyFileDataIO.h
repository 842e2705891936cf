// Little-endian serialiser of the film progress file: a growing buffer when storing, the
// whole file (or its ".sav" copy) when loading, with bounds-checked reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One run of consecutive complete film blocks sharing one bad flag (9 bytes on disk).
struct PARTIAL_BLOCK {
  uint32_t offset = 0;  // first block * 262144
  uint32_t length = 0;  // bytes of the run
  uint8_t bad = 0;
};

class CMyFileDataIO {
 public:
  static constexpr uint32_t kMaxLoadSize = 10485760;

  // Storing, with an initial capacity in bytes.
  explicit CMyFileDataIO(uint32_t nCapacity);
  // Loading: the file at pPath, or pPath + ".sav" when pPath does not exist. A file that
  // is empty, missing, larger than kMaxLoadSize or cut short gives an empty loader.
  explicit CMyFileDataIO(const char* pPath);
  // Loading from bytes in memory.
  CMyFileDataIO(const uint8_t* pData, size_t nLen);

  bool IsStoring() const { return m_bStoring; }
  const uint8_t* GetDataBuf() const { return m_data.empty() ? nullptr : m_data.data(); }
  uint32_t GetDataSize() const { return uint32_t(m_bStoring ? m_nPos : m_data.size()); }
  uint32_t GetReadPos() const { return uint32_t(m_nPos); }
  // Loading: bytes left to read before the readable end.
  uint32_t GetRemaining() const { return m_bStoring ? 0 : uint32_t(m_nLimit - m_nPos); }
  // Loading: only the first nLen bytes are readable from now on (a trailer is kept apart).
  void LimitReadable(uint32_t nLen);

  // Storing.
  void Write(const void* pData, uint32_t nLen);
  CMyFileDataIO& operator<<(bool b);
  CMyFileDataIO& operator<<(uint16_t v);
  CMyFileDataIO& operator<<(uint32_t v);
  CMyFileDataIO& operator<<(int32_t v);
  CMyFileDataIO& operator<<(uint64_t v);
  CMyFileDataIO& operator<<(const std::string& s);  // u16 length (+1), text, NUL
  CMyFileDataIO& operator<<(const PARTIAL_BLOCK& pb);

  // Loading. Read copies nLen bytes and advances, or returns false and copies nothing.
  bool Read(void* pData, uint32_t nLen);
  CMyFileDataIO& operator>>(uint32_t& v);  // 0 without advancing when too few bytes remain
  CMyFileDataIO& operator>>(int32_t& v);
  CMyFileDataIO& operator>>(uint64_t& v);
  CMyFileDataIO& operator>>(std::string& s);     // empty unless the NUL-terminated text fits
  CMyFileDataIO& operator>>(PARTIAL_BLOCK& pb);  // {0xFFFFFFFF, 0, 1} when too short

 private:
  void Append(const void* p, size_t n, size_t grow);
  template <class T>
  T ReadLe(bool& ok);

  bool m_bStoring;
  std::vector<uint8_t> m_data;
  size_t m_nPos = 0;    // write position (storing) or read position (loading)
  size_t m_nLimit = 0;  // loading: readable end
};
