// CLiveBlock and CLiveBlockPool: the buffers a live stream store keeps its blocks in (the
// block's data with its length, message count and key frame flag) and the pool that recycles them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CLiveBlock {
 public:
  // A block that holds up to capacity data bytes; null when the memory cannot be had.
  static std::unique_ptr<CLiveBlock> Make(uint32_t capacity);

  uint32_t Capacity() const { return m_nCapacity; }
  uint32_t Length() const { return m_nLength; }
  uint32_t FreeSpace() const { return m_nCapacity - m_nLength; }
  uint16_t MessageCount() const { return m_nMessages; }
  bool IsKeyFrame() const { return m_bKeyFrame; }
  uint8_t* Data() { return m_pData.get(); }
  const uint8_t* Data() const { return m_pData.get(); }

  // Appends one message behind the data; false (nothing changed) when it does not fit.
  bool Append(const uint8_t* p, uint32_t n, bool bKeyFrame);
  // Sets the data length of a block filled from outside (pieces); at most the capacity.
  void SetLength(uint32_t n);
  void SetKeyFrame(bool b) { m_bKeyFrame = b; }
  // Empty again, no message, no key frame.
  void Reset();

 private:
  CLiveBlock(std::unique_ptr<uint8_t[]> data, uint32_t capacity);

  std::unique_ptr<uint8_t[]> m_pData;
  uint32_t m_nCapacity;
  uint32_t m_nLength;
  uint16_t m_nMessages;
  bool m_bKeyFrame;
};

// Spare blocks of the store's standard capacity, reused before new memory is taken.
class CLiveBlockPool {
 public:
  static constexpr size_t kMaxSpare = 20;

  // Blocks of another capacity are not kept; spares of the old capacity are dropped.
  void SetStandardCapacity(uint32_t capacity);
  uint32_t GetStandardCapacity() const { return m_nStandard; }
  // An empty block of at least the standard capacity and at least n bytes: a spare when
  // n fits the standard capacity and one is there, else a new one (null without memory).
  std::unique_ptr<CLiveBlock> Take(uint32_t n);
  // Keeps a block of the standard capacity while fewer than kMaxSpare are kept; frees others.
  void Give(std::unique_ptr<CLiveBlock> block);
  void Clear() { m_vecSpare.clear(); }
  size_t SpareCount() const { return m_vecSpare.size(); }

 private:
  uint32_t m_nStandard = 0;
  std::vector<std::unique_ptr<CLiveBlock>> m_vecSpare;
};
