// CCryptOp: the substitution cipher of the channel reservation: characters of a 36-character
// alphabet become characters of one of nine rows picked by the key, with a check byte in front.
#pragma once

#include <cstdint>

class CCryptOp {
 public:
  static constexpr int kRowLen = 36;
  static constexpr int kRows = 10;

  // The built-in table (the server's).
  CCryptOp();
  // Another table: row 0 the alphabet, rows 1..9 the cipher rows, each 36 characters.
  explicit CCryptOp(const char (*pRows)[kRowLen + 1]);

  // Enciphers nLen characters of pIn into pOut (nLen + 1 bytes: the check byte, then the
  // characters). Returns nLen + 1; 0 when a character is not in the alphabet, the key is empty
  // or an argument is missing.
  int Encript(uint8_t* pOut, const uint8_t* pIn, int nLen, const uint8_t* pKey, int nKeyLen) const;
  // Deciphers nLen bytes (check byte included) into pOut (nLen - 1 characters). Changes pIn.
  // Returns nLen - 1; 0 when the check byte or a character does not fit, the key is empty or
  // an argument is missing.
  int Decript(uint8_t* pOut, uint8_t* pIn, int nLen, const uint8_t* pKey, int nKeyLen) const;

  // Index of ch in the alphabet (-1 when absent), and the characters of the table.
  int AlphabetIndex(uint8_t ch) const;
  uint8_t Alphabet(int j) const;
  uint8_t Cipher(int row, int j) const;

 private:
  void Build(const char (*pRows)[kRowLen + 1]);
  // The table as stored: each character carries the offset (j + 10) mod 32 of its column.
  uint8_t m_table[kRows * kRowLen] = {};
};
