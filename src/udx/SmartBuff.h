// Growable byte block with two guard bytes past its end, pooled through CRef. Holds one
// datagram inside the transport (the base of CUdxBuff) and the links' connect data.
#pragma once

#include <cstdint>

#include "udx/Ref.h"

class CSmartBuff : public CRef {
 public:
  static constexpr int kMaxLen = 10240 * 1024 - 1;  // 10,485,759 bytes

  CSmartBuff() = default;
  ~CSmartBuff() override;

  // Makes room for len bytes and sets the length to len. A larger block replaces the old one
  // (its content is not kept); a smaller length keeps the block and its content.
  virtual uint8_t* ChangePoint(int iLen);

  // Both check the guard bytes first and stop the process when either is damaged.
  uint8_t* GetBuff() {
    CheckGuard();
    return m_pData;
  }
  int GetLen() {
    CheckGuard();
    return m_iLen;
  }
  int GetCapacity() const { return m_iCap; }

 protected:
  // Starts with a block the derived object owns (cap bytes, guards included); a later need for
  // more replaces it with an allocated one. Saves an allocation per object for small buffers.
  void UseInlineBlock(uint8_t* block, int cap);

 private:
  void CheckGuard() const {
    // A damaged guard means someone wrote past the block.
    if (m_pData && (m_pData[m_iCap - 1] != 0xFF || m_pData[m_iCap - 2] != 0xEF)) GuardDamaged();
  }
  [[noreturn]] static void GuardDamaged();

  uint8_t* m_pData = nullptr;
  int m_iLen = 0;
  int m_iCap = 0;         // length asked for + 3 while a block exists (the inline block: its size)
  bool m_bOwned = false;  // m_pData was allocated here
};
