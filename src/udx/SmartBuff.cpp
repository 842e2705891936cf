/*
 * Keeps one block that ends in a fixed two-byte guard pattern and swaps it for a heap block only
 * when a requested length does not fit.
 */
#include "udx/SmartBuff.h"

#include <cstdlib>

#include "udx/UdxAssert.h"

CSmartBuff::~CSmartBuff() {
  if (m_bOwned) std::free(m_pData);
}

void CSmartBuff::UseInlineBlock(uint8_t* block, int cap) {
  UDX_ASSERT(m_pData == nullptr && block != nullptr && cap >= 3);
  m_pData = block;
  m_iCap = cap;
  m_iLen = 0;
  m_bOwned = false;
  m_pData[m_iCap - 1] = 0xFF;
  m_pData[m_iCap - 2] = 0xEF;
}

uint8_t* CSmartBuff::ChangePoint(int iLen) {
  UDX_ASSERT_MSG(iLen < 10240 * 1024, "iLen < 10240*1024");  // the text spelled out: formatting leaves it as it is
  UDX_ASSERT(iLen >= 0);
  // Three bytes stay reserved, so a capacity of 103 takes a length of 100, while 101 allocates
  // 104.
  if (m_pData == nullptr || m_iCap - 3 < iLen) {
    // An inline block is part of the derived object and must not be freed.
    if (m_bOwned) std::free(m_pData);
    // iLen + 3 cannot overflow: iLen is below 10 MiB.
    m_pData = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(iLen) + 3));
    UDX_ASSERT(m_pData);
    m_bOwned = true;
    m_iCap = iLen + 3;
    m_pData[m_iCap - 1] = 0xFF;
    m_pData[m_iCap - 2] = 0xEF;
  }
  m_iLen = iLen;
  return m_pData;
}

void CSmartBuff::GuardDamaged() { UDX_ASSERT(false); }
