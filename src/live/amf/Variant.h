// Variant: the tagged value that carries AMF data through the RTMP layer, and VariantMap,
// the ordered entries of its two map kinds (objects, ECMA arrays and typed objects).
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

class VariantMap;

// The kind of a Variant; the numbers are the system's own.
enum _VariantType : uint32_t {
  V_NULL = 1,
  V_UNDEFINED = 2,
  V_BOOL = 3,
  V_INT8 = 4,
  V_INT16 = 5,
  V_INT32 = 6,
  V_INT64 = 7,
  V_UINT8 = 8,
  V_UINT16 = 9,
  V_UINT32 = 10,
  V_UINT64 = 11,
  V_DOUBLE = 12,
  V_TIMESTAMP = 14,
  V_DATE = 15,
  V_TIME = 16,
  V_STRING = 17,
  V_TYPED_MAP = 18,
  V_MAP = 19,
  V_BYTEARRAY = 20,
};

// Element i of an array-like map lives under this prefix followed by i in decimal.
inline constexpr char kVariantIndexPrefix[] = "__index__value__";
inline constexpr size_t kVariantIndexPrefixLen = sizeof(kVariantIndexPrefix) - 1;

// A value owns what it points to; copies are deep. Plain value class, one thread at a time.
// Numeric kinds keep their value in an 8-byte slot whose unused bytes stay zero.
class Variant {
 public:
  using Entries = std::map<std::string, Variant>;

  Variant();
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant(const char* text);         // STR
  Variant(const std::string& text);  // STR
  Variant(bool value);
  Variant(int8_t value);
  Variant(int16_t value);
  Variant(int32_t value);
  Variant(int64_t value);
  Variant(long long value);  // INT64
  Variant(uint8_t value);
  Variant(uint16_t value);
  Variant(uint32_t value);
  Variant(uint64_t value);
  Variant(unsigned long long value);  // UINT64
  Variant(double value);
  // TIMESTAMP, DATE or TIME (any other kind gives TIMESTAMP) holding a copy of the record.
  Variant(const struct tm& value, _VariantType kind);
  virtual ~Variant();

  // BYTEARRAY holding a copy of the bytes.
  static Variant MakeByteArray(const void* pData, size_t nLen);
  // Empty TYPED_MAP with that AMF class name.
  static Variant MakeTypedMap(const std::string& typeName);

  // Frees the owned content; the kind becomes UNDEFINED (true) or NULL (false).
  void Reset(bool isUndefined = false);

  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  Variant& operator=(bool value);
  Variant& operator=(int value);
  Variant& operator=(double value);
  Variant& operator=(const char* text);
  Variant& operator=(const std::string& text);

  // Conversions read the value and never change it; none of them parses text.
  operator _VariantType() const { return m_type; }
  operator bool() const;
  operator int() const;
  operator unsigned int() const;
  operator long long() const;
  operator unsigned long long() const;
  operator double() const;
  operator struct tm() const;
  operator std::string() const;

  _VariantType GetType() const { return m_type; }
  bool IsMap() const { return m_type == V_MAP || m_type == V_TYPED_MAP; }
  // The integer kinds and DOUBLE: written as AMF numbers.
  bool IsNumeric() const { return m_type >= V_INT8 && m_type <= V_DOUBLE; }
  bool IsTime() const { return m_type == V_TIMESTAMP || m_type == V_DATE || m_type == V_TIME; }

  // Map access. NULL and UNDEFINED first become an empty MAP; so does any other non-map
  // kind (its value is dropped), which this system never indexes.
  Variant& operator[](const std::string& key);
  Variant& operator[](const char* key);
  Variant& operator[](unsigned int index);

  // Iteration over the entries in key order; an empty range for non-map kinds.
  Entries::iterator begin();
  Entries::iterator end();
  Entries::const_iterator begin() const;
  Entries::const_iterator end() const;

  bool HasKey(const std::string& key, bool caseSensitive = true) const;
  // The entry of a map kind, or null (no entry is created).
  const Variant* Find(const std::string& key) const;
  void RemoveKey(const std::string& key);
  void RemoveAt(unsigned int index);
  uint32_t MapSize() const;
  uint32_t MapDenseSize() const;
  void IsArray(bool isArray);
  bool IsArray() const;
  std::string GetTypeName() const;

  // Text dump of the value as one element (maps nest their entries), indented by level.
  std::string ToString(const std::string& name = "", uint32_t level = 0) const;

  static std::string IndexKey(unsigned int index);

 private:
  void CopyFrom(const Variant& other);
  void MakeMapIfNeeded();
  void SetSlot(const void* p, size_t n);
  template <typename T>
  T Slot() const;

  _VariantType m_type;
  union {
    uint64_t raw;
    struct tm* pTm;
    std::string* pStr;
    VariantMap* pMap;
  } m_value;
};

class VariantMap {
 public:
  std::string typeName;
  Variant::Entries children;
  bool isArray = false;
};
