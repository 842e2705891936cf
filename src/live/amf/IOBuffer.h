// IOBuffer: the growable byte buffer the AMF writers and the RTMP message layer append to
// and from which received payloads are read (published bytes minus consumed bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class IOBuffer {
 public:
  static constexpr uint32_t kMinChunkSize = 4096;

  IOBuffer();
  virtual ~IOBuffer();
  IOBuffer(const IOBuffer&) = delete;
  IOBuffer& operator=(const IOBuffer&) = delete;

  // Makes room for n more bytes behind the published length: unread bytes move to the
  // front when at least as many bytes were consumed as remain, else the buffer grows.
  // 1, or 0 when the size would pass 4 GiB or memory is short (nothing changes then).
  int EnsureSize(uint32_t n);

  // Appends; 1 on success, 0 when no room could be made.
  int ReadFromBuffer(const void* pBytes, uint32_t n);
  int ReadFromString(const std::string& text);
  // Append and return the new published length (unchanged when no room could be made).
  uint32_t ReadFromByte(uint8_t b);
  uint32_t ReadFromRepeat(uint8_t b, uint32_t n);
  uint32_t Put(const void* pBytes, uint32_t n);

  // Consumes n readable bytes (all of them when n is larger).
  void Ignore(uint32_t n);
  // Drops every byte; the memory stays.
  void Clear() { _published = _consumed = 0; }

  operator uint8_t*() const { return _pBuffer + _consumed; }
  const uint8_t* GetPointer() const { return _pBuffer + _consumed; }
  uint32_t GetAvailableBytesCount() const { return _published - _consumed; }
  uint32_t GetCapacity() const { return _size; }
  uint32_t GetPublished() const { return _published; }
  uint32_t GetConsumed() const { return _consumed; }

 private:
  uint8_t* _pBuffer;
  uint32_t _size;
  uint32_t _published;
  uint32_t _consumed;
  uint32_t _minChunkSize;
};
