/*
 * Converts between binary property lists and Value trees. The reader checks the trailer first,
 * then follows object references from the top object, testing each read against the start of the
 * offset table and limiting depth, node count and decoded size. The writer works in two passes:
 * collect() numbers the objects and records their references, then encode() writes them in that
 * order, so that the offset table and trailer can follow. Both directions signal failure with
 * nullopt and give no partial result.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "ui/private/PlistCodec.h"

namespace ui::detail {

namespace {

// The array also holds a terminating zero, so comparing and copying name 8 bytes explicitly.
constexpr char kMagic[] = "bplist00";
constexpr size_t kTrailerSize = 32;
constexpr const char* kUidKey = "CF$UID";

// ---------------------------------------------------------------- reader

class BinaryReader {
 public:
  BinaryReader(const uint8_t* d, size_t n) : d_(d), n_(n) {}

  std::optional<Value> read() {
    // The size test comes first, so the comparison and the trailer reads below stay inside the
    // buffer, and n_ - kTrailerSize cannot wrap.
    if (n_ < 8 + kTrailerSize || std::memcmp(d_, kMagic, 8) != 0) return std::nullopt;
    const uint8_t* t = d_ + n_ - kTrailerSize;
    // Within the 32-byte trailer, bytes 6 and 7 hold the two widths, followed by three 8-byte
    // big-endian numbers: object count, top object and table offset.
    offsetSize_ = t[6];
    refSize_ = t[7];
    numObjects_ = be(t + 8, 8);
    const uint64_t top = be(t + 16, 8);
    tableOffset_ = be(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return std::nullopt;
    // Every object takes at least one byte, so a sane count is below the file size; this also
    // keeps the multiplication below from overflowing.
    if (numObjects_ == 0 || numObjects_ > n_ || top >= numObjects_) return std::nullopt;
    if (tableOffset_ < 8 || tableOffset_ > n_ - kTrailerSize) return std::nullopt;
    // The whole offset table must fit before the trailer; offsetOf relies on this and checks just
    // the index.
    if (numObjects_ * offsetSize_ > n_ - kTrailerSize - tableOffset_) return std::nullopt;
    onStack_.assign(static_cast<size_t>(numObjects_), 0);
    // Shared objects may be referenced many times; bound what the decoded tree may grow to.
    byteBudget_ = 16 * n_ + (1u << 20);
    return object(top, 0);
  }

 private:
  static uint64_t be(const uint8_t* p, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
  }

  bool offsetOf(uint64_t idx, size_t& off) const {
    if (idx >= numObjects_) return false;
    const uint64_t o = be(d_ + tableOffset_ + idx * offsetSize_, offsetSize_);
    // Objects lie between the 8-byte header and the offset table, so an offset into either is
    // refused.
    if (o < 8 || o >= tableOffset_) return false;
    off = static_cast<size_t>(o);
    return true;
  }

  // Reads the length that follows a marker with low nibble `nibble` at `pos`; `start` gets the
  // position of the first content byte.
  bool length(size_t pos, unsigned nibble, uint64_t& len, size_t& start) const {
    // A nibble below 15 is the length itself; 15 means that an integer object with the length
    // follows. For bytes 5F 10 14 at pos 100, the width is 1, len is 20 and start is 103.
    if (nibble != 0xF) {
      len = nibble;
      start = pos + 1;
      return true;
    }
    if (pos + 2 > tableOffset_) return false;
    const uint8_t m = d_[pos + 1];
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return false;
    const unsigned width = 1u << (m & 0x0F);
    if (pos + 2 + width > tableOffset_) return false;
    len = be(d_ + pos + 2, width);
    start = pos + 2 + width;
    return true;
  }

  bool span(size_t start, uint64_t count, uint64_t unit, const uint8_t*& p) const {
    if (start > tableOffset_) return false;
    const uint64_t room = tableOffset_ - start;
    // Dividing the room rather than multiplying the count avoids overflow with a huge count from
    // the file. After success, count * unit bytes can be read from p.
    if (unit != 0 && count > room / unit) return false;
    p = d_ + start;
    return true;
  }

  bool spend(uint64_t bytes) {
    // used_ stays at or below byteBudget_, so the subtraction cannot wrap.
    if (bytes > byteBudget_ - used_) return false;
    used_ += static_cast<size_t>(bytes);
    return true;
  }

  std::optional<Value> object(uint64_t idx, int depth) {
    // Charged per visit, not per stored object: an object referenced ten times is decoded and paid
    // for ten times.
    if (depth > kMaxPlistDepth || ++nodes_ > kMaxDecodedNodes || !spend(16)) return std::nullopt;
    size_t pos = 0;
    if (!offsetOf(idx, pos)) return std::nullopt;
    const uint8_t marker = d_[pos];
    const unsigned hi = marker >> 4, lo = marker & 0x0F;
    switch (hi) {
      case 0x0:
        // A null object is a successful result, distinct from the nullopt that reports failure.
        if (marker == 0x00) return Value();
        if (marker == 0x08) return Value(false);
        if (marker == 0x09) return Value(true);
        return std::nullopt;
      case 0x1: {
        if (lo > 4) return std::nullopt;
        const unsigned width = 1u << lo;
        const uint8_t* p = nullptr;
        if (!span(pos + 1, width, 1, p)) return std::nullopt;
        if (width == 16) {
          // 128-bit: only values that fit 64 bits signed are taken.
          const uint64_t high = be(p, 8), low = be(p + 8, 8);
          // The high half must be the sign extension of the low half. All ones in both gives -1,
          // while a zero high half with the top bit of low set is refused, as it would turn
          // negative.
          const bool fits = (high == 0 && low <= static_cast<uint64_t>(INT64_MAX)) ||
                            (high == UINT64_MAX && low > static_cast<uint64_t>(INT64_MAX));
          if (!fits) return std::nullopt;
          return Value(static_cast<int64_t>(low));
        }
        // Widths 1, 2 and 4 are read as unsigned, so 10 FF is 255; a negative number needs the
        // 8-byte form, which is also how putInt writes one.
        const uint64_t v = be(p, width);
        return Value(width == 8 ? static_cast<int64_t>(v) : static_cast<int64_t>(v));
      }
      case 0x2: {
        const uint8_t* p = nullptr;
        if (lo == 2) {
          if (!span(pos + 1, 4, 1, p)) return std::nullopt;
          // be() builds the bit pattern as a number, so copying it into the float works whatever
          // the host's byte order.
          const uint32_t bits = static_cast<uint32_t>(be(p, 4));
          float f;
          std::memcpy(&f, &bits, 4);
          return Value(static_cast<double>(f));
        }
        if (lo == 3) {
          if (!span(pos + 1, 8, 1, p)) return std::nullopt;
          const uint64_t bits = be(p, 8);
          double d;
          std::memcpy(&d, &bits, 8);
          return Value(d);
        }
        return std::nullopt;
      }
      case 0x3: {
        const uint8_t* p = nullptr;
        if (marker != 0x33 || !span(pos + 1, 8, 1, p)) return std::nullopt;
        const uint64_t bits = be(p, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        if (!std::isfinite(d)) return std::nullopt;
        // Stored dates count seconds from 2001, Date counts from 1970.
        return Value(Date{d + kSecondsFrom1970To2001});
      }
      case 0x4:
      case 0x5:
      case 0x6: {
        uint64_t len = 0;
        size_t start = 0;
        const uint8_t* p = nullptr;
        const uint64_t unit = hi == 0x6 ? 2 : 1;
        // The order matters: span() has bounded len by the file before len * unit is computed, so
        // the product cannot overflow. For type 6, len counts 16-bit units, not bytes.
        if (!length(pos, lo, len, start) || !span(start, len, unit, p) || !spend(len * unit)) return std::nullopt;
        if (hi == 0x4) return Value(Data(p, p + len));
        if (hi == 0x5) {
          for (uint64_t i = 0; i < len; ++i)
            if (p[i] >= 0x80) return std::nullopt;  // an ASCII string must be ASCII
          return Value(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)));
        }
        return Value(utf16ToUtf8(p, static_cast<size_t>(len)));
      }
      case 0x8: {
        // The nibble is the byte count minus one: 80 is followed by one byte, 81 by two. The
        // result is a one-entry dictionary, the form that isUid() recognises when writing.
        const unsigned width = lo + 1u;
        const uint8_t* p = nullptr;
        if (width > 8 || !span(pos + 1, width, 1, p)) return std::nullopt;
        Dictionary uid;
        uid.set(kUidKey, Value(static_cast<int64_t>(be(p, width))));
        return Value(std::move(uid));
      }
      case 0xA: {
        uint64_t count = 0;
        size_t start = 0;
        const uint8_t* p = nullptr;
        if (!length(pos, lo, count, start) || !span(start, count, refSize_, p)) return std::nullopt;
        if (onStack_[idx]) return std::nullopt;  // a container that contains itself
        // Marks the containers on the path from the top object down to here. The mark is removed
        // on success, so siblings may share a container; on failure it can stay, because the whole
        // decode is given up.
        onStack_[idx] = 1;
        Array a;
        // span() has already tied count to the bytes present, so a false count cannot cause a huge
        // reservation.
        a.reserve(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
          auto v = object(be(p + i * refSize_, refSize_), depth + 1);
          if (!v) return std::nullopt;
          a.push_back(std::move(*v));
        }
        onStack_[idx] = 0;
        return Value(std::move(a));
      }
      case 0xD: {
        uint64_t count = 0;
        size_t start = 0;
        const uint8_t* p = nullptr;
        // The test against half the range keeps count * 2 from wrapping before span() sees it.
        if (!length(pos, lo, count, start) || count > (UINT64_MAX / 2) || !span(start, count * 2, refSize_, p))
          return std::nullopt;
        if (onStack_[idx]) return std::nullopt;
        onStack_[idx] = 1;
        Dictionary d;
        for (uint64_t i = 0; i < count; ++i) {
          auto k = object(be(p + i * refSize_, refSize_), depth + 1);
          if (!k || !k->string()) return std::nullopt;  // keys are strings
          // All key references come first, then all values. With two entries the order is k0 k1 v0
          // v1, so the value of key 0 is at index 2.
          auto v = object(be(p + (count + i) * refSize_, refSize_), depth + 1);
          if (!v) return std::nullopt;
          d.set(*k->string(), std::move(*v));
        }
        onStack_[idx] = 0;
        return Value(std::move(d));
      }
      default: return std::nullopt;
    }
  }

  static std::string utf16ToUtf8(const uint8_t* p, size_t units) {
    std::string out;
    out.reserve(units);
    auto put = [&out](uint32_t cp) {
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    };
    for (size_t i = 0; i < units; ++i) {
      const uint32_t u = (uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
      // A high surrogate followed by a low one makes one code point: D83D DE00 gives 10000 + F400
      // + 200 = 1F600 in hex, written as F0 9F 98 80. A high surrogate in the last unit has no
      // partner and is replaced.
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
        const uint32_t u2 = (uint32_t(p[2 * i + 2]) << 8) | p[2 * i + 3];
        if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
          put(0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
          ++i;
          continue;
        }
      }
      put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);  // unpaired surrogates are replaced
    }
    return out;
  }

  // Borrowed from the caller; the bytes must stay valid until read() returns.
  const uint8_t* d_;
  size_t n_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  uint64_t numObjects_ = 0, tableOffset_ = 0;
  std::vector<uint8_t> onStack_;
  size_t nodes_ = 0;
  size_t byteBudget_ = 0, used_ = 0;
};

// ---------------------------------------------------------------- writer

unsigned bytesFor(uint64_t v) {
  // Widths are limited to 1, 2, 4 and 8 because putInt encodes the width as a power of two.
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFFull) return 4;
  return 8;
}

void putBE(Data& out, uint64_t v, unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putInt(Data& out, int64_t v) {
  // Shorter forms are read back as unsigned, so a negative number takes all 8 bytes. By contrast,
  // 200 becomes 10 C8 and 300 becomes 11 01 2C.
  if (v < 0) {
    out.push_back(0x13);
    putBE(out, static_cast<uint64_t>(v), 8);
    return;
  }
  const unsigned w = bytesFor(static_cast<uint64_t>(v));
  out.push_back(static_cast<uint8_t>(0x10 | (w == 1 ? 0 : w == 2 ? 1 : w == 4 ? 2 : 3)));
  putBE(out, static_cast<uint64_t>(v), w);
}

void putMarker(Data& out, uint8_t type, uint64_t len) {
  // Length 14 still fits the nibble, as in 5E; 15 does not, since F is the escape, and is written
  // as 5F 10 0F. The low nibble of type must be zero.
  if (len < 15) {
    out.push_back(static_cast<uint8_t>(type | len));
  } else {
    out.push_back(static_cast<uint8_t>(type | 0x0F));
    putInt(out, static_cast<int64_t>(len));
  }
}

// UTF-8 to UTF-16 code units; invalid sequences become U+FFFD.
std::vector<uint16_t> toUtf16(const std::string& s) {
  std::vector<uint16_t> out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    // A bad sequence advances by one byte, so decoding resumes at the very next byte.
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      const int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      if (n && i + static_cast<size_t>(n) <= s.size()) {
        uint32_t v = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        bool ok = true;
        for (int k = 1; k < n && ok; ++k) {
          const unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
          ok = (cc & 0xC0) == 0x80;
          v = (v << 6) | (cc & 0x3F);
        }
        // Indexed by sequence length, the smallest code point that needs it. C0 80 decodes to 0,
        // below 0x80, so it is refused as overlong and yields two replacement characters, one per
        // byte.
        const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && v >= minimum[n] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          cp = v;
          len = static_cast<size_t>(n);
        }
      }
    }
    if (cp >= 0x10000) {
      // Code point 1F600 leaves F600 after the subtraction; its upper bits give D83D and its low
      // ten bits DE00.
      out.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
    i += len;
  }
  return out;
}

class BinaryWriter {
 public:
  explicit BinaryWriter(bool uidDicts) : uidDicts_(uidDicts) {}

  std::optional<Data> write(const Value& root) {
    // Collecting must finish before encoding, since the width of a reference depends on the final
    // object count.
    if (!collect(root, 0)) return std::nullopt;
    const uint64_t count = objects_.size();
    // The largest index is count - 1, so 256 objects still fit one-byte references. The root is
    // collected at least, so count is not 0 here.
    refSize_ = bytesFor(count - 1);
    Data out(kMagic, kMagic + 8);
    std::vector<uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const Obj& o : objects_) {
      offsets.push_back(out.size());
      if (!encode(o, out)) return std::nullopt;
    }
    const uint64_t tableOffset = out.size();
    // The table starts after the last object, so a width that holds its offset holds the object
    // offsets too.
    const unsigned offsetSize = bytesFor(tableOffset);
    for (uint64_t off : offsets) putBE(out, off, offsetSize);
    // Six zero bytes, two widths and three 8-byte numbers make up the 32-byte trailer.
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<uint8_t>(offsetSize));
    out.push_back(static_cast<uint8_t>(refSize_));
    putBE(out, count, 8);
    putBE(out, 0, 8);  // the root is object 0
    putBE(out, tableOffset, 8);
    return out;
  }

 private:
  struct Obj {
    // Both pointers borrow from the tree given to write(), which must not change until it returns.
    const Value* value = nullptr;  // null for a key string
    const std::string* key = nullptr;
    std::vector<uint64_t> refs;  // array elements, or dictionary keys then values
    int64_t uid = -1;            // >= 0: an archive reference
  };

  bool isUid(const Value& v, int64_t& uid) const {
    // Without uidDicts such a dictionary is written as an ordinary one. With it, a single entry
    // under the key with a non-negative integer is required.
    if (!uidDicts_) return false;
    const Dictionary* d = v.dictionary();
    if (!d || d->size() != 1) return false;
    const Value* u = d->find(kUidKey);
    if (!u || !u->integer() || *u->integer() < 0) return false;
    uid = *u->integer();
    return true;
  }

  bool collect(const Value& v, int depth) {
    if (depth > kMaxPlistDepth) return false;
    // An index rather than a reference, because the recursive calls grow objects_ and may move its
    // elements.
    const size_t self = objects_.size();
    objects_.push_back(Obj{&v, nullptr, {}, -1});
    int64_t uid = -1;
    if (isUid(v, uid)) {
      // The entry's key and number are not collected as objects; encode() writes the number
      // inline.
      objects_[self].uid = uid;
      return true;
    }
    if (const Array* a = v.array()) {
      std::vector<uint64_t> refs;
      for (const Value& e : *a) {
        // The element will take the next free index, so it is noted before the call that adds it.
        refs.push_back(objects_.size());
        if (!collect(e, depth + 1)) return false;
      }
      objects_[self].refs = std::move(refs);
    } else if (const Dictionary* d = v.dictionary()) {
      std::vector<uint64_t> keys, values;
      // Two walks in the same order keep keys and values paired by position. For entries a and b
      // with plain values in a root dictionary, the keys become objects 1 and 2, the values 3 and
      // 4, and refs is 1 2 3 4.
      for (const auto& e : *d) {
        keys.push_back(objects_.size());
        objects_.push_back(Obj{nullptr, &e.first, {}, -1});
      }
      for (const auto& e : *d) {
        values.push_back(objects_.size());
        if (!collect(e.second, depth + 1)) return false;
      }
      keys.insert(keys.end(), values.begin(), values.end());
      objects_[self].refs = std::move(keys);
    } else if (v.isNull()) {
      // A null anywhere in the tree makes the whole write fail.
      return false;
    }
    return true;
  }

  static void putString(Data& out, const std::string& s) {
    bool ascii = true;
    for (char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) {
      putMarker(out, 0x50, s.size());
      out.insert(out.end(), s.begin(), s.end());
      return;
    }
    const auto units = toUtf16(s);
    // The length is in 16-bit units, so a character outside the basic plane counts as two.
    putMarker(out, 0x60, units.size());
    for (uint16_t u : units) putBE(out, u, 2);
  }

  bool encode(const Obj& o, Data& out) const {
    // Tested first because a key object has no value pointer to follow.
    if (o.key) {
      putString(out, *o.key);
      return true;
    }
    if (o.uid >= 0) {
      const unsigned w = bytesFor(static_cast<uint64_t>(o.uid));
      out.push_back(static_cast<uint8_t>(0x80 | (w - 1)));
      putBE(out, static_cast<uint64_t>(o.uid), w);
      return true;
    }
    const Value& v = *o.value;
    switch (v.type()) {
      case Value::Type::Bool: out.push_back(*v.boolean() ? 0x09 : 0x08); return true;
      case Value::Type::Integer: putInt(out, *v.integer()); return true;
      case Value::Type::Real: {
        uint64_t bits;
        const double d = *v.real();
        std::memcpy(&bits, &d, 8);
        out.push_back(0x23);
        putBE(out, bits, 8);
        return true;
      }
      case Value::Type::Date: {
        uint64_t bits;
        const double d = v.date()->secondsSince1970 - kSecondsFrom1970To2001;
        std::memcpy(&bits, &d, 8);
        out.push_back(0x33);
        putBE(out, bits, 8);
        return true;
      }
      case Value::Type::Data:
        putMarker(out, 0x40, v.data()->size());
        out.insert(out.end(), v.data()->begin(), v.data()->end());
        return true;
      case Value::Type::String: putString(out, *v.string()); return true;
      case Value::Type::Array:
      case Value::Type::Dictionary: {
        const bool isArray = v.isArray();
        // A dictionary's refs hold a key and a value per entry, so its written count is half their
        // number.
        putMarker(out, isArray ? 0xA0 : 0xD0, isArray ? o.refs.size() : o.refs.size() / 2);
        for (uint64_t r : o.refs) putBE(out, r, refSize_);
        return true;
      }
      case Value::Type::Null: return false;
    }
    return false;
  }

  bool uidDicts_;
  std::vector<Obj> objects_;
  unsigned refSize_ = 1;
};

}  // namespace

std::optional<Value> decodeBinaryPlist(const uint8_t* data, size_t size) {
  // Turned away here because the reader tests the size but not the pointer.
  if (!data) return std::nullopt;
  BinaryReader r(data, size);
  return r.read();
}

std::optional<Data> encodeBinaryPlist(const Value& value, bool uidDicts) {
  BinaryWriter w(uidDicts);
  return w.write(value);
}

}  // namespace ui::detail
