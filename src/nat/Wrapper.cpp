// CWrapper: outer framing of the STUN port (little-endian words, inverted payload, sum trailer).
#include "nat/Wrapper.h"

#include "crypto/BuiltinKeys.h"

namespace {

void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

uint16_t CWrapper::Marker(int nTotal) {
  return (nTotal & 1) ? vexo_keys::kStunFrameMarkerOdd : vexo_keys::kStunFrameMarkerEven;
}

uint16_t CWrapper::CheckSum(const uint8_t* pFrame, int n) {
  uint16_t sum = 0;
  // Modular 16-bit addition: the wrap is the defined behaviour of the sum.
  for (int i = 0; i < n; ++i) sum = static_cast<uint16_t>(sum + static_cast<int8_t>(pFrame[i]));
  return sum;
}

int CWrapper::Wrap(const uint8_t* pMsg, int nLen, uint8_t* pOut, int nCap) {
  if (!pOut || nLen < 0 || (nLen > 0 && !pMsg)) return 0;
  const int total = nLen + kOverhead;  // nLen is bounded by the check below, so no overflow
  if (nLen > kMaxDatagram - kOverhead || total > nCap) return 0;
  const uint16_t marker = Marker(total);
  PutLE16(pOut, static_cast<uint16_t>(~(total | marker)));
  PutLE16(pOut + 2, static_cast<uint16_t>(~total));
  for (int i = 0; i < nLen; ++i) pOut[kHeadLen + i] = static_cast<uint8_t>(~pMsg[i]);
  PutLE16(pOut + kHeadLen + nLen, static_cast<uint16_t>(CheckSum(pOut, kHeadLen + nLen) | marker));
  return total;
}

int CWrapper::UnWrap(uint8_t* pData, int nLen) {
  if (!pData || nLen < kOverhead || nLen > kMaxDatagram) return -1;
  const uint16_t marker = Marker(nLen);
  if (GetLE16(pData + 2) != static_cast<uint16_t>(~nLen)) return -1;
  if (GetLE16(pData) != static_cast<uint16_t>(~(nLen | marker))) return -1;
  const int n = nLen - kOverhead;
  if (GetLE16(pData + kHeadLen + n) != static_cast<uint16_t>(CheckSum(pData, kHeadLen + n) | marker)) return -1;
  for (int i = 0; i < n; ++i) pData[kHeadLen + i] = static_cast<uint8_t>(~pData[kHeadLen + i]);
  return n;
}
