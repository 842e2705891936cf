// AMF0Serializer: writes Variant values as AMF0 bytes (objects with their properties in
// the system's key order) and reads the AMF0 values of received command and data messages.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "live/amf/IOBuffer.h"
#include "live/amf/Variant.h"

enum : uint8_t {
  AMF0_NUMBER = 0x00,
  AMF0_BOOLEAN = 0x01,
  AMF0_SHORT_STRING = 0x02,
  AMF0_OBJECT = 0x03,
  AMF0_NULL = 0x05,
  AMF0_UNDEFINED = 0x06,
  AMF0_MIXED_ARRAY = 0x08,
  AMF0_OBJECT_END = 0x09,
  AMF0_ARRAY = 0x0A,
  AMF0_TIMESTAMP = 0x0B,
  AMF0_LONG_STRING = 0x0C,
  AMF0_TYPED_OBJECT = 0x10,
  AMF0_AMF3_OBJECT = 0x11,
};

class AMF0Serializer {
 public:
  // Nesting of objects and arrays accepted when reading (and written at most); deeper
  // input ends reading as a truncated value does.
  static constexpr int kMaxDepth = 32;
  // Values decoded by one Read or ReadAll at most: a 16 MiB message of one-byte values
  // would otherwise become gigabytes of map entries.
  static constexpr uint32_t kMaxValues = 1u << 18;
  // An empty key followed by the object-end marker.
  static const uint8_t _endOfObject[3];
  // Keys that objects and ECMA arrays write first, in this order; the rest follow sorted.
  static const char* const _keysOrder[27];

  AMF0Serializer() = default;
  virtual ~AMF0Serializer() = default;

  // Writers append to buffer; the bool decides whether the marker byte goes first.
  // true on success; on failure what was written before stays in the buffer.
  bool WriteShortString(IOBuffer& buffer, const std::string& value, bool writeType);
  bool WriteLongString(IOBuffer& buffer, const std::string& value, bool writeType);
  bool WriteDouble(IOBuffer& buffer, double value, bool writeType);
  bool WriteBoolean(IOBuffer& buffer, bool value, bool writeType);
  bool WriteNull(IOBuffer& buffer);
  bool WriteUndefined(IOBuffer& buffer);
  bool WriteTimestamp(IOBuffer& buffer, const struct tm& value, bool writeType);
  bool WriteObject(IOBuffer& buffer, const Variant& value, bool writeType);
  bool WriteMixedArray(IOBuffer& buffer, const Variant& value, bool writeType);
  bool WriteTypedObject(IOBuffer& buffer, const Variant& value, bool writeType);
  bool WriteAMF3Object(IOBuffer& buffer, const Variant& value, bool writeType);
  // The value with its marker, the form chosen by its kind.
  bool Write(IOBuffer& buffer, const Variant& value);

  // Decodes one value at pos of the len bytes at p and moves pos past it. false (pos and
  // out unspecified) when the value is truncated, nested too deep, or has a marker this
  // reader does not take (0x11 included).
  bool Read(const uint8_t* p, uint32_t len, uint32_t& pos, Variant& out);
  // Decodes values from the start until the bytes end or one cannot be read; appends the
  // complete ones to values and returns how many were appended.
  uint32_t ReadAll(const uint8_t* p, uint32_t len, std::vector<Variant>& values);

 private:
  bool WriteValue(IOBuffer& buffer, const Variant& value, int depth);
  bool WriteProperties(IOBuffer& buffer, const Variant& value, int depth);
  bool ReadValue(const uint8_t* p, uint32_t len, uint32_t& pos, Variant& out, int depth);
  bool ReadProperties(const uint8_t* p, uint32_t len, uint32_t& pos, Variant& out, int depth);

  uint32_t m_nValueBudget = kMaxValues;
};
