// Wire cursors under any sequence of reads and writes: the input's first two bytes size a
// reader's span (over the input itself) and a writer's room, the rest is a program of
// operations. A plain model of offset and failure predicts every step; any difference, a
// wrong value, or a byte written outside the room aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "port/WireCursor.h"

namespace {

void Require(bool cond) {
  if (!cond) std::abort();
}

// Lengths the program may ask for: small ones, and ones that would wrap an offset. Kept out of
// line: inlined, the compiler follows the huge constants into the writer's refused copies and
// warns about copies that never run.
[[gnu::noinline]] size_t LengthOf(uint8_t arg) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  switch (arg >> 6) {
    case 0: return arg & 0x3F;
    case 1: return kMax - (arg & 0x3F);
    case 2: return kMax / 2 + (arg & 0x3F);
    default: return (arg & 0x3F) * 3;
  }
}

struct Model {
  size_t size, pos = 0;
  bool ok = true;
  // Whether n more bytes are granted; a refusal moves to the end for good.
  bool Grant(size_t n, bool movesToEnd) {
    if (ok && n <= size - pos) {
      pos += n;
      return true;
    }
    ok = false;
    if (movesToEnd) pos = size;
    return false;
  }
};

void RunReader(const uint8_t* span, size_t spanLen, const uint8_t* prog, size_t progLen) {
  CWireReader r(span, spanLen);
  Model m{spanLen};
  for (size_t i = 0; i + 1 < progLen; i += 2) {
    const uint8_t op = prog[i] % 12, arg = prog[i + 1];
    const size_t at = m.pos;
    uint64_t got = 0, want = 0;
    size_t width = 0;
    switch (op) {
      case 0: width = 1, got = r.Get8(); break;
      case 1: width = 2, got = r.GetBE16(); break;
      case 2: width = 3, got = r.GetBE24(); break;
      case 3: width = 4, got = r.GetBE32(); break;
      case 4: width = 8, got = r.GetBE64(); break;
      case 5: width = 2, got = r.GetLE16(); break;
      case 6: width = 3, got = r.GetLE24(); break;
      case 7: width = 4, got = r.GetLE32(); break;
      case 8: width = 8, got = r.GetLE64(); break;
      case 9: {
        const size_t n = LengthOf(arg);
        const uint8_t* p = r.Take(n);
        Require((p != nullptr) == m.Grant(n, true));
        if (p) Require(p == span + at);
        break;
      }
      case 10: {
        uint8_t buf[64];
        const size_t n = arg % sizeof buf;
        std::memset(buf, 0xEE, sizeof buf);
        r.GetBytes(buf, n);
        const bool granted = n == 0 || m.Grant(n, true);  // reading nothing changes nothing
        for (size_t k = 0; k < n; ++k) Require(buf[k] == (granted ? span[at + k] : 0));
        for (size_t k = n; k < sizeof buf; ++k) Require(buf[k] == 0xEE);
        break;
      }
      default: {
        std::string text = "unchanged";
        const bool found = m.ok && std::memchr(span + m.pos, 0, m.size - m.pos) != nullptr;
        Require(r.GetText(text) == found);
        if (found) {
          Require(text == reinterpret_cast<const char*>(span + at));
          m.Grant(text.size() + 1, true);
        } else {
          Require(text == "unchanged");
          m.Grant(m.size + 1, true);  // the refusal, whatever the position
        }
        break;
      }
    }
    if (width) {
      if (m.Grant(width, true)) {
        switch (op) {
          case 1: want = GetBE16(span + at); break;
          case 2: want = GetBE24(span + at); break;
          case 3: want = GetBE32(span + at); break;
          case 4: want = GetBE64(span + at); break;
          case 5: want = GetLE16(span + at); break;
          case 6: want = GetLE24(span + at); break;
          case 7: want = GetLE32(span + at); break;
          case 8: want = GetLE64(span + at); break;
          default: want = span[at]; break;
        }
      }
      Require(got == want);
    }
    Require(r.ok() == m.ok && r.Offset() == m.pos && r.Remaining() == m.size - m.pos);
  }
}

void RunWriter(size_t cap, const uint8_t* prog, size_t progLen) {
  constexpr size_t kGuard = 16;
  std::vector<uint8_t> room(cap + kGuard, 0xEE);
  CWireWriter w(room.data(), cap);
  std::vector<uint8_t> appended;
  CWireWriter app(appended);
  Model m{cap};
  std::vector<uint8_t> expect;  // what the room holds at the front
  for (size_t i = 0; i + 1 < progLen; i += 2) {
    const uint8_t op = prog[i] % 6, arg = prog[i + 1];
    uint8_t bytes[8];
    size_t n = 0;
    switch (op) {
      case 0: n = 1, bytes[0] = arg, w.Put8(arg), app.Put8(arg); break;
      case 1:
        n = 4, PutBE32(bytes, arg * 0x01010101u), w.PutBE32(arg * 0x01010101u), app.PutBE32(arg * 0x01010101u);
        break;
      case 2: n = 2, PutLE16(bytes, arg), w.PutLE16(arg), app.PutLE16(arg); break;
      case 3: n = 8, PutBEDouble(bytes, arg / 3.0), w.PutBEDouble(arg / 3.0), app.PutBEDouble(arg / 3.0); break;
      case 4: {
        const size_t len = LengthOf(arg);
        w.Zeros(len);
        if (len <= 64) app.Zeros(len);
        if (m.Grant(len, false)) expect.insert(expect.end(), len, 0);
        break;
      }
      default: {
        const size_t len = LengthOf(arg);
        w.Reserve(len);
        if (!(m.ok && len <= m.size - m.pos)) m.ok = false;  // and the position stays
        break;
      }
    }
    if (n && m.Grant(n, false)) expect.insert(expect.end(), bytes, bytes + n);
    Require(w.ok() == m.ok && w.Offset() == m.pos);
  }
  Require(expect.empty() || std::memcmp(room.data(), expect.data(), expect.size()) == 0);
  for (size_t k = expect.size(); k < room.size(); ++k) Require(room[k] == 0xEE);
  Require(app.ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t* prog = data + 2;
  const size_t progLen = size - 2;
  // The reader's span is the program's own bytes (or a first part of them).
  const size_t spanLen = data[0] == 0xFF ? progLen : std::min<size_t>(data[0], progLen);
  RunReader(prog, spanLen, prog, progLen);
  RunWriter(data[1] % 80, prog, progLen);
  return 0;
}
