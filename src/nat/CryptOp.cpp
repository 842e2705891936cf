// CCryptOp: the reservation's substitution cipher with its position additions and check byte.
#include "nat/CryptOp.h"

#include "crypto/BuiltinKeys.h"

namespace {

// Depends on the column alone, so the same value added in Build comes off again in Alphabet and
// Cipher; column 21 gives 31 and column 22 wraps to 0.
uint8_t ColumnOffset(int j) { return static_cast<uint8_t>((j + 10) % 32); }

uint8_t CheckByte(uint8_t sum) { return static_cast<uint8_t>((sum & 1) ? (sum & 0x7B) : (sum & 0x5F)); }

}  // namespace

CCryptOp::CCryptOp() { Build(vexo_keys::kResCipherRows); }

CCryptOp::CCryptOp(const char (*pRows)[kRowLen + 1]) { Build(pRows ? pRows : vexo_keys::kResCipherRows); }

void CCryptOp::Build(const char (*pRows)[kRowLen + 1]) {
  for (int r = 0; r < kRows; ++r)
    for (int j = 0; j < kRowLen; ++j)
      m_table[r * kRowLen + j] = static_cast<uint8_t>(static_cast<uint8_t>(pRows[r][j]) + ColumnOffset(j));
}

uint8_t CCryptOp::Alphabet(int j) const { return static_cast<uint8_t>(m_table[j] - ColumnOffset(j)); }

uint8_t CCryptOp::Cipher(int row, int j) const {
  return static_cast<uint8_t>(m_table[row * kRowLen + j] - ColumnOffset(j));
}

int CCryptOp::AlphabetIndex(uint8_t ch) const {
  for (int j = 0; j < kRowLen; ++j)
    if (Alphabet(j) == ch) return j;
  return -1;
}

// pOut must not overlap pIn: output runs one byte ahead and would overwrite characters not yet
// read. On a 0 return, pOut may already be partly written.
int CCryptOp::Encript(uint8_t* pOut, const uint8_t* pIn, int nLen, const uint8_t* pKey, int nKeyLen) const {
  if (!pOut || nLen < 0 || (nLen > 0 && !pIn) || !pKey || nKeyLen <= 0) return 0;
  uint8_t sum = 0;
  for (int i = 0; i < nLen; ++i) {
    const int j = AlphabetIndex(pIn[i]);
    if (j < 0) return 0;
    // Gives rows 1 to 9, never the alphabet in row 0: a key byte of 53 leaves 8 and picks row 9.
    const int row = 1 + pKey[i % nKeyLen] % 9;
    pOut[i + 1] = Cipher(row, j);
    sum = static_cast<uint8_t>(sum + pOut[i + 1]);  // 8-bit sum by definition
  }
  // Runs after the sum is taken, so the check byte covers the bare cipher characters; Decript must
  // subtract before it sums.
  for (int i = 0; i < nLen; ++i) pOut[i + 1] = static_cast<uint8_t>(pOut[i + 1] + i % 10);
  pOut[0] = CheckByte(sum);
  return nLen + 1;
}

int CCryptOp::Decript(uint8_t* pOut, uint8_t* pIn, int nLen, const uint8_t* pKey, int nKeyLen) const {
  if (!pOut || !pIn || nLen <= 0 || !pKey || nKeyLen <= 0) return 0;
  uint8_t sum = 0;
  for (int i = 1; i < nLen; ++i) {
    // Undone in place, even when the check then fails, so a second call on the same buffer would
    // subtract twice.
    pIn[i] = static_cast<uint8_t>(pIn[i] - (i - 1) % 10);
    sum = static_cast<uint8_t>(sum + pIn[i]);
  }
  const uint8_t expected = nLen < 2 ? 0 : CheckByte(sum);
  if (pIn[0] != expected) return 0;
  for (int i = 1; i < nLen; ++i) {
    // Byte i holds character i - 1, because the check byte comes first.
    const int row = 1 + pKey[(i - 1) % nKeyLen] % 9;
    int j = 0;
    while (j < kRowLen && Cipher(row, j) != pIn[i]) ++j;
    if (j == kRowLen) return 0;
    pOut[i - 1] = Alphabet(j);
  }
  return nLen - 1;
}
