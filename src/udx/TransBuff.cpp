/*
 * Stores each buffer as its own vector and keeps a running byte total, from which AddBuff decides
 * whether another copy still fits.
 */
#include "udx/TransBuff.h"

const uint8_t* CTransBuff::GetBuffPoint(int index, int& len) {
  if (index < 0 || index >= GetBuffCount()) {
    len = 0;
    return nullptr;
  }
  const auto& b = m_vecBuffs[static_cast<size_t>(index)];
  len = static_cast<int>(b.size());
  return b.data();
}

int CTransBuff::AddBuff(const uint8_t* data, int len) {
  // Zero length is accepted even with null data and adds an empty entry, so the count grows but
  // the total does not.
  if (len < 0 || (len > 0 && data == nullptr)) return 0;
  // m_nTotal <= kMaxTotal and len < 2^31, so the sum fits in 64 bits.
  if (static_cast<int64_t>(m_nTotal) + len > kMaxTotal) return 0;
  m_vecBuffs.emplace_back(data, data + len);
  m_nTotal += len;
  return 1;
}

int CTransBuff::GetMaxBuffLong() {
  int m = 0;
  for (const auto& b : m_vecBuffs) m = b.size() > static_cast<size_t>(m) ? static_cast<int>(b.size()) : m;
  return m;
}

void CTransBuff::Reset() {
  m_nCmd = 0;
  m_nTotal = 0;
  m_vecBuffs.clear();
}
