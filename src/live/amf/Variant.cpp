/*
 * Stores a kind tag beside one slot that holds either a number's raw bytes or a pointer to a heap
 * string, time record or map. Constructors fill the slot, Reset frees it according to the tag, and
 * copying and moving keep one owner per pointer, so tag and slot have to change together. Numeric
 * conversions mostly funnel through the long long operator, which reads the slot at the width the
 * tag names. Indexing turns a non-map value into a map first, while lookups, iteration and the
 * text dump leave the kind alone.
 */
#include "live/amf/Variant.h"

#include <cinttypes>
#include <cstring>
#include <utility>

#include "live/amf/FormatUtil.h"
#include "port/PortUtil.h"

namespace {

const Variant::Entries& EmptyEntries() {
  // One shared instance, so that begin() and end() of a non-map value come from the same container
  // and compare equal.
  static const Variant::Entries s_empty;
  return s_empty;
}

const char* TagOf(_VariantType t) {
  switch (t) {
    case V_NULL: return "NULL";
    case V_UNDEFINED: return "UNDEFINED";
    case V_BOOL: return "BOOL";
    case V_INT8: return "INT8";
    case V_INT16: return "INT16";
    case V_INT32: return "INT32";
    case V_INT64: return "INT64";
    case V_UINT8: return "UINT8";
    case V_UINT16: return "UINT16";
    case V_UINT32: return "UINT32";
    case V_UINT64: return "UINT64";
    case V_DOUBLE: return "DOUBLE";
    case V_TIMESTAMP: return "TIMESTAMP";
    case V_DATE: return "DATE";
    case V_TIME: return "TIME";
    case V_STRING: return "STR";
    case V_TYPED_MAP: return "TYPED_MAP";
    case V_MAP: return "MAP";
    case V_BYTEARRAY: return "BYTEARRAY";
  }
  // Reached only for a number outside the enumeration, since each declared kind returns above.
  return "UNKNOWN";
}

// strftime into 24 bytes: at most 23 characters, empty when the text does not fit.
std::string TimeText(const struct tm& t, const char* fmt) {
  // The longest format used here, the timestamp, gives 10 + 1 + 8 + 4 = 23 characters with a
  // four-digit year, which fills the buffer exactly with its terminator. A five-digit year no
  // longer fits, so n is 0 and the text is empty.
  char buf[24];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &t);
  return std::string(buf, n);
}

}  // namespace

Variant::Variant() : m_type(V_NULL) { m_value.raw = 0; }

Variant::Variant(const Variant& other) : m_type(V_NULL) {
  m_value.raw = 0;
  CopyFrom(other);
}

// Takes over the slot, pointer included, and leaves the source NULL so that its destructor does
// not free what now belongs here.
Variant::Variant(Variant&& other) noexcept : m_type(other.m_type) {
  m_value = other.m_value;
  other.m_type = V_NULL;
  other.m_value.raw = 0;
}

// A null pointer gives an empty STR, not a NULL value.
Variant::Variant(const char* text) : m_type(V_STRING) { m_value.pStr = new std::string(text ? text : ""); }
Variant::Variant(const std::string& text) : m_type(V_STRING) { m_value.pStr = new std::string(text); }

// Clears all eight bytes before copying n of them, because operator bool tests the whole slot: an
// INT16 writes two bytes and the other six have to be zero. n must not exceed 8.
void Variant::SetSlot(const void* p, size_t n) {
  m_value.raw = 0;
  std::memcpy(&m_value.raw, p, n);
}

// Reads back the first sizeof(T) bytes that SetSlot stored. T must match the width of the current
// kind; memcpy avoids reading the union through a member that was not written.
template <typename T>
T Variant::Slot() const {
  T v;
  std::memcpy(&v, &m_value.raw, sizeof(T));
  return v;
}

#define VARIANT_NUMERIC_CTOR(CType, Kind) \
  Variant::Variant(CType value) : m_type(Kind) { SetSlot(&value, sizeof(value)); }
VARIANT_NUMERIC_CTOR(bool, V_BOOL)
VARIANT_NUMERIC_CTOR(int8_t, V_INT8)
VARIANT_NUMERIC_CTOR(int16_t, V_INT16)
VARIANT_NUMERIC_CTOR(int32_t, V_INT32)
VARIANT_NUMERIC_CTOR(int64_t, V_INT64)
VARIANT_NUMERIC_CTOR(uint8_t, V_UINT8)
VARIANT_NUMERIC_CTOR(uint16_t, V_UINT16)
VARIANT_NUMERIC_CTOR(uint32_t, V_UINT32)
VARIANT_NUMERIC_CTOR(uint64_t, V_UINT64)
VARIANT_NUMERIC_CTOR(double, V_DOUBLE)
#undef VARIANT_NUMERIC_CTOR

Variant::Variant(long long value) : m_type(V_INT64) {
  const int64_t v = value;
  SetSlot(&v, sizeof v);
}

Variant::Variant(unsigned long long value) : m_type(V_UINT64) {
  const uint64_t v = value;
  SetSlot(&v, sizeof v);
}

Variant::Variant(const struct tm& value, _VariantType kind)
    : m_type(kind == V_DATE || kind == V_TIME ? kind : V_TIMESTAMP) {
  m_value.pTm = new struct tm(value);
}

Variant::~Variant() { Reset(false); }

// The length is passed explicitly, so zero bytes inside the data are kept. With a null pData the
// length is ignored and the array is empty.
Variant Variant::MakeByteArray(const void* pData, size_t nLen) {
  Variant v;
  v.m_type = V_BYTEARRAY;
  v.m_value.pStr = new std::string(static_cast<const char*>(pData), pData ? nLen : 0);
  return v;
}

Variant Variant::MakeTypedMap(const std::string& typeName) {
  Variant v;
  v.m_type = V_TYPED_MAP;
  v.m_value.pMap = new VariantMap;
  v.m_value.pMap->typeName = typeName;
  return v;
}

// Frees by kind, then clears slot and tag so that a second call finds nothing to delete. Deleting
// a map runs the destructor of each child, which frees nested maps in turn.
void Variant::Reset(bool isUndefined) {
  switch (m_type) {
    case V_TIMESTAMP:
    case V_DATE:
    case V_TIME: delete m_value.pTm; break;
    case V_STRING:
    case V_BYTEARRAY: delete m_value.pStr; break;
    case V_TYPED_MAP:
    case V_MAP: delete m_value.pMap; break;
    default: break;
  }
  m_value.raw = 0;
  m_type = isUndefined ? V_UNDEFINED : V_NULL;
}

// Overwrites the slot without freeing it, so this value must own nothing on entry; the copy
// constructor ensures that by starting as NULL. Copying a VariantMap copies its children through
// the same constructor, which makes the copy deep at each level.
void Variant::CopyFrom(const Variant& other) {
  switch (other.m_type) {
    case V_TIMESTAMP:
    case V_DATE:
    case V_TIME: m_value.pTm = new struct tm(*other.m_value.pTm); break;
    case V_STRING:
    case V_BYTEARRAY: m_value.pStr = new std::string(*other.m_value.pStr); break;
    case V_TYPED_MAP:
    case V_MAP: m_value.pMap = new VariantMap(*other.m_value.pMap); break;
    default: m_value.raw = other.m_value.raw; break;
  }
  m_type = other.m_type;
}

Variant& Variant::operator=(const Variant& other) {
  if (this == &other) return *this;
  // A value may be assigned one of its own entries: copy before freeing.
  Variant copy(other);
  *this = std::move(copy);
  return *this;
}

// Frees the current content before taking over the other slot. The source is then set to NULL,
// otherwise both values would delete the same pointer.
Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other) return *this;
  Reset(false);
  m_type = other.m_type;
  m_value = other.m_value;
  other.m_type = V_NULL;
  other.m_value.raw = 0;
  return *this;
}

// The scalar and text assignments build a temporary and move it in, so the old content is freed
// and the kind follows the argument type, not the previous kind.
Variant& Variant::operator=(bool value) { return *this = Variant(value); }
Variant& Variant::operator=(int value) { return *this = Variant(static_cast<int32_t>(value)); }
Variant& Variant::operator=(double value) { return *this = Variant(value); }
Variant& Variant::operator=(const char* text) { return *this = Variant(text); }
Variant& Variant::operator=(const std::string& text) { return *this = Variant(text); }

Variant::operator bool() const {
  if (m_type == V_BOOL) return Slot<bool>();
  // Works for the integer kinds of different widths because SetSlot zeroes the unused bytes.
  // Strings, times, byte arrays and maps give false whatever they contain.
  if (m_type >= V_INT8 && m_type <= V_DOUBLE) return m_value.raw != 0;
  return false;
}

// Reads the slot with the signedness and width of the kind, so an INT8 of -1 comes out as -1 and a
// UINT8 of 255 as 255. Kinds that are neither BOOL nor numeric give 0; text is not parsed.
Variant::operator long long() const {
  switch (m_type) {
    case V_BOOL: return Slot<uint8_t>();
    case V_INT8: return Slot<int8_t>();
    case V_INT16: return Slot<int16_t>();
    case V_INT32: return Slot<int32_t>();
    case V_INT64: return Slot<int64_t>();
    case V_UINT8: return Slot<uint8_t>();
    case V_UINT16: return Slot<uint16_t>();
    case V_UINT32: return Slot<uint32_t>();
    case V_UINT64: return static_cast<long long>(Slot<uint64_t>());
    case V_DOUBLE: {
      // Toward zero; values outside the 64-bit range (and NaN) would be undefined.
      const double d = Slot<double>();
      // Written as a negated range test so that NaN, for which both comparisons are false, also
      // ends in 0.
      if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
      return static_cast<long long>(d);
    }
    default: return 0;
  }
}

// UINT64 and non-negative doubles are read directly because they may exceed the signed range: 1e19
// survives here but would be 0 through long long. Other values take the signed route and wrap, so
// -1.5 becomes -1 and then 2^64 - 1.
Variant::operator unsigned long long() const {
  if (m_type == V_UINT64) return Slot<uint64_t>();
  if (m_type == V_DOUBLE) {
    const double d = Slot<double>();
    if (d >= 0 && d < 18446744073709551616.0) return static_cast<unsigned long long>(d);
  }
  return static_cast<unsigned long long>(static_cast<long long>(*this));
}

// Going through unsigned int keeps the low 32 bits, so an INT8 of -1 becomes 0xFFFFFFFF and then
// -1 again.
Variant::operator int() const { return static_cast<int>(static_cast<unsigned int>(*this)); }

Variant::operator unsigned int() const {
  if (m_type == V_DOUBLE) {
    // Toward zero, then the low 32 bits of the integer.
    return static_cast<unsigned int>(static_cast<unsigned long long>(static_cast<long long>(*this)));
  }
  return static_cast<unsigned int>(static_cast<unsigned long long>(*this));
}

Variant::operator double() const {
  if (m_type == V_BOOL) return Slot<bool>() ? 1.0 : 0.0;
  if (m_type == V_DOUBLE) return Slot<double>();
  // Read unsigned, since a value of 2^63 or more would turn negative on the long long route used
  // for the other integer kinds.
  if (m_type == V_UINT64) return static_cast<double>(Slot<uint64_t>());
  return IsNumeric() ? static_cast<double>(static_cast<long long>(*this)) : 0.0;
}

Variant::operator struct tm() const {
  if (IsTime()) return *m_value.pTm;
  struct tm zero;
  std::memset(&zero, 0, sizeof zero);
  return zero;
}

// Null, undefined and map kinds give an empty string. A byte array returns its raw bytes, unlike
// ToString, which prints only their count.
Variant::operator std::string() const {
  switch (m_type) {
    case V_BOOL: return Slot<bool>() ? "true" : "false";
    case V_INT8:
    case V_INT16:
    case V_INT32: return live::format("%d", static_cast<int>(*this));
    case V_UINT8:
    case V_UINT16:
    case V_UINT32: return live::format("%u", static_cast<unsigned int>(*this));
    case V_INT64: return live::format("%" PRId64, Slot<int64_t>());
    case V_UINT64: return live::format("%" PRIu64, Slot<uint64_t>());
    case V_DOUBLE: return live::format("%.3f", Slot<double>());
    case V_TIMESTAMP: return TimeText(*m_value.pTm, "%Y-%m-%dT%H:%M:%S.000");
    case V_DATE: return TimeText(*m_value.pTm, "%Y-%m-%d");
    case V_TIME: return TimeText(*m_value.pTm, "%H:%M:%S.000");
    case V_STRING:
    case V_BYTEARRAY: return *m_value.pStr;
    default: return std::string();
  }
}

// Leaves both map kinds as they are, so a typed map keeps its type name and entries. Other kinds
// lose their value.
void Variant::MakeMapIfNeeded() {
  if (IsMap()) return;
  Reset(false);
  m_type = V_MAP;
  m_value.pMap = new VariantMap;
}

// A missing key is inserted as a NULL entry, so reading through this operator can grow the map;
// use Find to look without inserting. The reference stays valid while other keys are added, until
// this entry is erased or the map is freed.
Variant& Variant::operator[](const std::string& key) {
  MakeMapIfNeeded();
  return m_value.pMap->children[key];
}

Variant& Variant::operator[](const char* key) { return (*this)[std::string(key ? key : "")]; }

Variant& Variant::operator[](unsigned int index) { return (*this)[IndexKey(index)]; }

// Keys sort as text, not by number: the key for 10 comes before the key for 2, so iterating an
// array of more than ten elements does not follow index order.
std::string Variant::IndexKey(unsigned int index) { return kVariantIndexPrefix + std::to_string(index); }

Variant::Entries::iterator Variant::begin() {
  // A non-map kind iterates an empty range; the const map is never written through.
  return IsMap() ? m_value.pMap->children.begin() : const_cast<Entries&>(EmptyEntries()).begin();
}

Variant::Entries::iterator Variant::end() {
  return IsMap() ? m_value.pMap->children.end() : const_cast<Entries&>(EmptyEntries()).end();
}

Variant::Entries::const_iterator Variant::begin() const {
  return IsMap() ? m_value.pMap->children.cbegin() : EmptyEntries().cbegin();
}

Variant::Entries::const_iterator Variant::end() const {
  return IsMap() ? m_value.pMap->children.cend() : EmptyEntries().cend();
}

// The exact search uses the map's ordering; the case-insensitive one lowers each key in turn and
// costs a full scan when nothing matches.
bool Variant::HasKey(const std::string& key, bool caseSensitive) const {
  if (!IsMap()) return false;
  if (caseSensitive) return m_value.pMap->children.count(key) != 0;
  const std::string lower = makeLower(key);
  for (const auto& kv : m_value.pMap->children) {
    if (makeLower(kv.first) == lower) return true;
  }
  return false;
}

const Variant* Variant::Find(const std::string& key) const {
  if (!IsMap()) return nullptr;
  auto it = m_value.pMap->children.find(key);
  return it == m_value.pMap->children.end() ? nullptr : &it->second;
}

void Variant::RemoveKey(const std::string& key) {
  if (IsMap()) m_value.pMap->children.erase(key);
}

void Variant::RemoveAt(unsigned int index) { RemoveKey(IndexKey(index)); }

uint32_t Variant::MapSize() const { return IsMap() ? static_cast<uint32_t>(m_value.pMap->children.size()) : 0; }

// Counts indices from 0 up to the first gap: with elements 0, 1 and 3 the result is 2. Named keys
// do not count, and the size bound ends the loop after at most one step per entry.
uint32_t Variant::MapDenseSize() const {
  if (!IsMap()) return 0;
  const uint32_t size = MapSize();
  uint32_t i = 0;
  while (i < size && m_value.pMap->children.count(IndexKey(i)) != 0) ++i;
  return i;
}

// NULL becomes an empty MAP first. The flag is ignored for UNDEFINED, typed maps and other kinds.
void Variant::IsArray(bool isArray) {
  if (m_type == V_NULL) MakeMapIfNeeded();
  if (m_type == V_MAP) m_value.pMap->isArray = isArray;
}

bool Variant::IsArray() const { return m_type == V_MAP && m_value.pMap->isArray; }

std::string Variant::GetTypeName() const { return m_type == V_TYPED_MAP ? m_value.pMap->typeName : std::string(); }

// Each nested entry is dumped one level deeper, four spaces per level, and followed by a newline.
// The closing tag has no newline, so the outermost caller adds its own if needed.
std::string Variant::ToString(const std::string& name, uint32_t level) const {
  const std::string indent(static_cast<size_t>(level) * 4, ' ');
  const char* tag = TagOf(m_type);
  if (IsMap()) {
    std::string out = indent + "<" + tag + " name=\"" + name + "\"";
    if (m_type == V_TYPED_MAP) out += " typename=\"" + m_value.pMap->typeName + "\"";
    out += std::string(" isArray=\"") + (m_value.pMap->isArray ? "true" : "false") + "\">\n";
    for (const auto& kv : m_value.pMap->children) {
      out += kv.second.ToString(kv.first, level + 1);
      out += "\n";
    }
    out += indent + "</" + tag + ">";
    return out;
  }
  std::string text;
  switch (m_type) {
    case V_NULL:
    case V_UNDEFINED: break;
    case V_DOUBLE: text = live::format("%.03f", Slot<double>()); break;
    case V_BYTEARRAY: text = std::to_string(m_value.pStr->size()) + " bytes"; break;
    default: text = static_cast<std::string>(*this); break;
  }
  return indent + "<" + tag + " name=\"" + name + "\">" + text + "</" + tag + ">";
}
