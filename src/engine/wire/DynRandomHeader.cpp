// The self-checking packet header: builder and checker share the relations below.
#include "engine/wire/DynRandomHeader.h"

#include <cstdlib>

namespace {

// Relations: byte 0 is at least 0x40, byte 3 has its top bit clear, and bytes 6..9 are
// sums of the others under masks. A random 10-byte string passes with odds of about 2^-25.
constexpr unsigned kMinByte0 = 0x40;

unsigned char Byte6(const unsigned char* h) { return static_cast<unsigned char>((h[0] + h[2] + 0x3B) & 0xFF); }
unsigned char Byte7(const unsigned char* h) { return static_cast<unsigned char>((h[1] + h[3] + 0x5A) & 0x7F); }
unsigned char Byte8(const unsigned char* h) { return static_cast<unsigned char>((h[4] + h[5] + 0x17) & 0xFF); }
unsigned char Byte9(const unsigned char* h) { return static_cast<unsigned char>((h[6] + h[7] + h[8] + h[1]) & 0x3F); }

}  // namespace

void gBuildZrDynRandomHeader(unsigned char* out10) {
  out10[0] = static_cast<unsigned char>(kMinByte0 + std::rand() % (256 - kMinByte0));
  out10[1] = static_cast<unsigned char>(std::rand() & 0xFF);
  out10[2] = static_cast<unsigned char>(std::rand() & 0xFF);
  out10[3] = static_cast<unsigned char>(std::rand() & 0x7F);
  out10[4] = static_cast<unsigned char>(std::rand() & 0xFF);
  out10[5] = static_cast<unsigned char>(std::rand() & 0xFF);
  out10[6] = Byte6(out10);
  out10[7] = Byte7(out10);
  out10[8] = Byte8(out10);
  out10[9] = Byte9(out10);
}

bool IsZrDynRandomHeader(const unsigned char* p, int len) {
  if (!p || len < 10) return false;
  return p[0] >= kMinByte0 && (p[3] & 0x80) == 0 && p[6] == Byte6(p) && p[7] == Byte7(p) && p[8] == Byte8(p) &&
         p[9] == Byte9(p);
}
