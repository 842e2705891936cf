/*
 * Holds appended bytes in one heap block and hands them out from the front. _consumed <=
 * _published <= _size holds throughout, with the unread bytes between the first two. Appending may
 * move or replace the block, so a pointer taken from the buffer must be fetched again afterwards.
 */
#include "live/amf/IOBuffer.h"

#include <cstring>
#include <new>

IOBuffer::IOBuffer() : _pBuffer(nullptr), _size(0), _published(0), _consumed(0), _minChunkSize(kMinChunkSize) {}

IOBuffer::~IOBuffer() { delete[] _pBuffer; }

int IOBuffer::EnsureSize(uint32_t n) {
  // 64-bit sums: published + n cannot wrap.
  if (static_cast<uint64_t>(_published) + n <= _size) return 1;
  if (_consumed >= _published - _consumed) {
    // At least as many consumed bytes as unread ones: move the unread bytes to the front.
    if (_published > _consumed) std::memmove(_pBuffer, _pBuffer + _consumed, _published - _consumed);
    _published -= _consumed;
    _consumed = 0;
    if (static_cast<uint64_t>(_published) + n <= _size) return 1;
  }
  const uint64_t shortfall = static_cast<uint64_t>(_published) + n - _size;
  // Grows by a third when that covers the shortfall, else by n: a full 30000-byte block asked for
  // 100 more becomes 40000.
  uint64_t extra = shortfall < _size / 3 ? static_cast<uint64_t>(_size) + _size / 3 - _published : n;
  if (extra < _minChunkSize) extra = _minChunkSize;
  const uint64_t capacity = _published + extra;
  if (capacity > 0xFFFFFFFFull) return 0;
  uint8_t* p = new (std::nothrow) uint8_t[capacity];
  if (!p) return 0;
  // Consumed bytes are copied too, so _consumed stays valid.
  if (_published) std::memcpy(p, _pBuffer, _published);
  delete[] _pBuffer;
  _pBuffer = p;
  _size = static_cast<uint32_t>(capacity);
  return 1;
}

// pBytes must not point into this buffer, because growing frees the old block before the copy.
int IOBuffer::ReadFromBuffer(const void* pBytes, uint32_t n) {
  if (n == 0) return 1;
  if (!pBytes || !EnsureSize(n)) return 0;
  std::memcpy(_pBuffer + _published, pBytes, n);
  _published += n;
  return 1;
}

int IOBuffer::ReadFromString(const std::string& text) {
  if (text.size() > 0xFFFFFFFFu) return 0;
  return ReadFromBuffer(text.data(), static_cast<uint32_t>(text.size()));
}

uint32_t IOBuffer::ReadFromByte(uint8_t b) {
  ReadFromBuffer(&b, 1);
  return _published;
}

uint32_t IOBuffer::ReadFromRepeat(uint8_t b, uint32_t n) {
  if (n && EnsureSize(n)) {
    std::memset(_pBuffer + _published, b, n);
    _published += n;
  }
  return _published;
}

uint32_t IOBuffer::Put(const void* pBytes, uint32_t n) {
  ReadFromBuffer(pBytes, n);
  return _published;
}

void IOBuffer::Ignore(uint32_t n) {
  const uint32_t avail = _published - _consumed;
  _consumed += n < avail ? n : avail;
  // With nothing unread, rewinding frees the whole block for reuse without a move.
  if (_consumed == _published) _published = _consumed = 0;
}
