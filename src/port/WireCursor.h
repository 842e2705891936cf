// Wire records as bytes: big- and little-endian integers and big-endian doubles on raw bytes,
// and the bounds-checked cursors every codec reads and writes its records through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// Byte order on raw bytes. The caller vouches for the bytes; codecs of outside input use the
// cursors below instead, which check every length.
inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetBE24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
inline uint32_t GetBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
inline uint64_t GetBE64(const uint8_t* p) { return static_cast<uint64_t>(GetBE32(p)) << 32 | GetBE32(p + 4); }
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetLE24(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}
inline uint32_t GetLE32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t GetLE64(const uint8_t* p) { return GetLE32(p) | static_cast<uint64_t>(GetLE32(p + 4)) << 32; }
inline double GetBEDouble(const uint8_t* p) {
  const uint64_t bits = GetBE64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBE24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void PutBE64(uint8_t* p, uint64_t v) {
  PutBE32(p, static_cast<uint32_t>(v >> 32));
  PutBE32(p + 4, static_cast<uint32_t>(v));
}
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutLE64(uint8_t* p, uint64_t v) {
  PutLE32(p, static_cast<uint32_t>(v));
  PutLE32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void PutBEDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  PutBE64(p, bits);
}

// A length as the codecs pass it (int, uint32_t, size_t); a negative one is an empty span.
template <class N>
constexpr size_t WireSpanLen(N n) {
  static_assert(std::is_integral_v<N>, "a span length is an integer");
  if constexpr (std::is_signed_v<N>) {
    if (n < 0) return 0;
  }
  return static_cast<size_t>(n);
}

// Reads a record front to back from [data, data + size). A read past the end returns 0 (or
// fills its destination with zeros), touches nothing outside the span, moves the cursor to
// the end and sets a failure that stays: every later read fails too. Read a whole record, then
// look at ok() once.
class CWireReader {
 public:
  template <class N>
  CWireReader(const uint8_t* data, N size) : m_pData(data), m_nSize(data ? WireSpanLen(size) : 0) {}

  uint8_t Get8() {
    const uint8_t* p = Take(1);
    return p ? p[0] : 0;
  }
  uint16_t GetBE16() { return Read<uint16_t, 2, ::GetBE16>(); }
  uint32_t GetBE24() { return Read<uint32_t, 3, ::GetBE24>(); }
  uint32_t GetBE32() { return Read<uint32_t, 4, ::GetBE32>(); }
  uint64_t GetBE64() { return Read<uint64_t, 8, ::GetBE64>(); }
  uint16_t GetLE16() { return Read<uint16_t, 2, ::GetLE16>(); }
  uint32_t GetLE24() { return Read<uint32_t, 3, ::GetLE24>(); }
  uint32_t GetLE32() { return Read<uint32_t, 4, ::GetLE32>(); }
  uint64_t GetLE64() { return Read<uint64_t, 8, ::GetLE64>(); }
  double GetBEDouble() { return Read<double, 8, ::GetBEDouble>(); }

  // Copies n bytes into dst (n bytes of room); past the end dst gets n zeros.
  void GetBytes(void* dst, size_t n) {
    if (n == 0) return;
    const uint8_t* p = Take(n);
    if (p) std::memcpy(dst, p, n);
    else std::memset(dst, 0, n);
  }
  // The next n bytes in place (they stay the caller's), or null past the end.
  const uint8_t* Take(size_t n) {
    if (!m_bOk || n > m_nSize - m_nPos) {
      Fail();
      return nullptr;
    }
    const uint8_t* p = m_pData + m_nPos;
    m_nPos += n;  // n <= m_nSize - m_nPos: the sum stays within the span
    return p;
  }
  void Skip(size_t n) { (void)Take(n); }
  // A text up to its zero byte, which is read too; fails when the span ends first.
  bool GetText(std::string& out) {
    const size_t left = Remaining();
    const void* zero = left ? std::memchr(Rest(), 0, left) : nullptr;
    if (!zero) {
      Fail();
      return false;
    }
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - Rest());
    out.assign(reinterpret_cast<const char*>(Rest()), n);
    Skip(n + 1);  // n < left, so n + 1 <= left
    return true;
  }

  // The unread bytes: Remaining() of them from Rest().
  const uint8_t* Rest() const { return m_pData ? m_pData + m_nPos : nullptr; }
  size_t Remaining() const { return m_nSize - m_nPos; }
  size_t Offset() const { return m_nPos; }
  size_t Size() const { return m_nSize; }
  bool ok() const { return m_bOk; }

 private:
  template <class T, size_t kLen, T (*kGet)(const uint8_t*)>
  T Read() {
    const uint8_t* p = Take(kLen);
    return p ? kGet(p) : T{};
  }
  void Fail() {
    m_bOk = false;
    m_nPos = m_nSize;
  }

  const uint8_t* m_pData;
  size_t m_nSize;
  size_t m_nPos = 0;  // never above m_nSize
  bool m_bOk = true;
};

// Writes a record front to back into [out, out + cap), or appends it to a vector. A write that
// does not fit writes nothing, and sets a failure that stays: every later write is dropped.
// Write a whole record, then look at ok() once and refuse the record when it is false.
class CWireWriter {
 public:
  template <class N>
  CWireWriter(uint8_t* out, N cap) : m_pOut(out), m_nCap(out ? WireSpanLen(cap) : 0) {}
  // Appends to out, which grows as needed; Offset() counts the bytes this writer added.
  explicit CWireWriter(std::vector<uint8_t>& out) : m_pVec(&out), m_nCap(out.max_size() - out.size()) {}

  void Put8(uint8_t v) {
    if (uint8_t* p = Room(1)) p[0] = v;
  }
  void PutBE16(uint16_t v) { Write<uint16_t, 2, ::PutBE16>(v); }
  void PutBE24(uint32_t v) { Write<uint32_t, 3, ::PutBE24>(v); }
  void PutBE32(uint32_t v) { Write<uint32_t, 4, ::PutBE32>(v); }
  void PutBE64(uint64_t v) { Write<uint64_t, 8, ::PutBE64>(v); }
  void PutLE16(uint16_t v) { Write<uint16_t, 2, ::PutLE16>(v); }
  void PutLE24(uint32_t v) { Write<uint32_t, 3, ::PutLE24>(v); }
  void PutLE32(uint32_t v) { Write<uint32_t, 4, ::PutLE32>(v); }
  void PutLE64(uint64_t v) { Write<uint64_t, 8, ::PutLE64>(v); }
  void PutBEDouble(double v) { Write<double, 8, ::PutBEDouble>(v); }
  void PutBytes(const void* src, size_t n) {
    if (n == 0) return;
    if (uint8_t* p = Room(n)) std::memcpy(p, src, n);
  }
  void Zeros(size_t n) {
    if (n == 0) return;
    if (uint8_t* p = Room(n)) std::memset(p, 0, n);
  }

  // Claims room for the next n bytes without writing: a record that cannot fit whole fails
  // here, before its first byte is written. An appending writer makes the room ahead.
  void Reserve(size_t n) {
    if (!m_bOk || n > m_nCap - m_nPos) {
      m_bOk = false;
      return;
    }
    if (m_pVec) m_pVec->reserve(m_pVec->size() + n);  // n <= max_size() - size(), checked above
  }

  size_t Offset() const { return m_nPos; }
  bool ok() const { return m_bOk; }

 private:
  template <class T, size_t kLen, void (*kPut)(uint8_t*, T)>
  void Write(T v) {
    if (uint8_t* p = Room(kLen)) kPut(p, v);
  }
  // n writable bytes at the cursor, or null (and the failure set) when they do not fit.
  uint8_t* Room(size_t n) {
    if (!m_bOk || n > m_nCap - m_nPos) {
      m_bOk = false;
      return nullptr;
    }
    uint8_t* p;
    if (m_pVec) {
      const size_t at = m_pVec->size();
      m_pVec->resize(at + n);  // n <= max_size() - size(), checked above
      p = m_pVec->data() + at;
    } else {
      p = m_pOut + m_nPos;
    }
    m_nPos += n;  // n <= m_nCap - m_nPos: the sum stays within the room
    return p;
  }

  uint8_t* m_pOut = nullptr;
  std::vector<uint8_t>* m_pVec = nullptr;
  size_t m_nCap;
  size_t m_nPos = 0;  // never above m_nCap
  bool m_bOk = true;
};
