#include "udx/UdxBuff.h"

#include <cstring>

#include "crypto/ZrIdea.h"
#include "port/PortTick.h"
#include "udx/UdxAssert.h"

CUdxBuff::CUdxBuff() {
  UseInlineBlock(m_inline, kInlineCap);
  m_dwTick = GetTickCount();
}

uint8_t* CUdxBuff::GetHead() {
  uint8_t* pHead = GetBuff();
  UDX_ASSERT(pHead);
  return pHead + 2;
}

int CUdxBuff::Attatch(const uint8_t* data, int len) {
  if (data == nullptr || len < UDX_HEAD_LEN) return 0;
  uint8_t* p = ChangePoint(len);
  std::memcpy(p, data, static_cast<size_t>(len));
  if (UdxCheckSumOk(p)) return 1;
  // Not plain: try the head-key decipherment of bytes 2.. and check again.
  CZrIdea::Idea_Decrypto_UseHeadKey(p, len, 2);
  return UdxCheckSumOk(p) ? 1 : 0;
}

void CUdxBuff::PatchTimeCode(bool encipher) {
  UDX_ASSERT_MSG(GetLen() > static_cast<int>(sizeof(_UdpHead)), "GetLen() > sizeof(_UdpHead)");
  const int type = GetType();
  if (type == UDX_DATA || type == UDX_DATA8) SetTimeCode(GetTickCount());
  UdxWriteCheckSum(GetBuff());
  if (encipher) CZrIdea::Idea_Encrypto_UseHeadKey(GetBuff(), GetLen(), 2);
}

void CUdxBuff::Reset() {
  m_bAcked = 0;
  m_nNackCount = 0;
  m_nSendCount = 0;
  m_nState = STATE_NEW;
  m_nType = 0;
  m_bFastResend = 0;
  m_dwRto = 0;
  m_dwQuickSend = 0;
  m_dwMaxSendSeq = 0;
  m_pOwner = nullptr;
  m_dwTick = GetTickCount();
}
