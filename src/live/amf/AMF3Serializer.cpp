/*
 * Appends a Variant tree to an IOBuffer as AMF3. Write starts WriteValue at depth 0; maps go on to
 * WriteArrayAt or WriteObjectAt, which call WriteValue one level deeper for their members. Lengths
 * and counts are doubled with the low bit set, which marks inline data, and are then packed by
 * WriteU29. No state is kept between calls, so values can be written in any order.
 */
#include "live/amf/AMF3Serializer.h"

#include "live/amf/FormatUtil.h"
#include "port/WireCursor.h"

// Seven bits go in each byte, highest first, and a set top bit says another byte follows. 300
// becomes 82 2C: 300 >> 7 is 2, and the low seven bits are 0x2C.
bool AMF3Serializer::WriteU29(IOBuffer& buffer, uint32_t value) {
  uint8_t b[4];
  uint32_t n;
  if (value < 0x80) {
    b[0] = static_cast<uint8_t>(value);
    n = 1;
  } else if (value < 0x4000) {
    b[0] = static_cast<uint8_t>(value >> 7 | 0x80);
    b[1] = static_cast<uint8_t>(value & 0x7F);
    n = 2;
  } else if (value < 0x200000) {
    b[0] = static_cast<uint8_t>(value >> 14 | 0x80);
    b[1] = static_cast<uint8_t>((value >> 7 & 0x7F) | 0x80);
    b[2] = static_cast<uint8_t>(value & 0x7F);
    n = 3;
  } else if (value <= kMaxU29) {
    // The fourth byte carries eight full bits, making 7 x 3 + 8 = 29, hence shifts of 22, 15 and
    // 8. 0x200000 becomes 80 C0 80 00.
    b[0] = static_cast<uint8_t>(value >> 22 | 0x80);
    b[1] = static_cast<uint8_t>((value >> 15 & 0x7F) | 0x80);
    b[2] = static_cast<uint8_t>((value >> 8 & 0x7F) | 0x80);
    b[3] = static_cast<uint8_t>(value);
    n = 4;
  } else {
    return false;
  }
  return buffer.ReadFromBuffer(b, n);
}

// "hi" with its marker becomes 06 05 68 69. The bare empty string is the single byte 01, which
// also serves as the closing key of arrays and objects.
bool AMF3Serializer::WriteString(IOBuffer& buffer, const std::string& value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF3_STRING);
  // Lengths past 2^28 do not fit the U29 (length x 2 + 1) and fail there.
  if (value.size() > kMaxU29 / 2) return false;
  return WriteU29(buffer, static_cast<uint32_t>(value.size()) * 2 + 1) && buffer.ReadFromString(value);
}

bool AMF3Serializer::WriteByteArray(IOBuffer& buffer, const std::string& value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF3_BYTEARRAY);
  // The longest length allowed, 0x0FFFFFFF, gives 0x0FFFFFFF x 2 + 1 = 0x1FFFFFFF, exactly
  // kMaxU29.
  if (value.size() > kMaxU29 / 2) return false;
  return WriteU29(buffer, static_cast<uint32_t>(value.size()) * 2 + 1) && buffer.ReadFromString(value);
}

bool AMF3Serializer::WriteDouble(IOBuffer& buffer, double value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF3_DOUBLE);
  uint8_t b[8];
  PutBEDouble(b, value);
  return buffer.ReadFromBuffer(b, 8);
}

bool AMF3Serializer::WriteDate(IOBuffer& buffer, const struct tm& value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF3_DATE);
  buffer.ReadFromByte(0x01);  // U29 1: an inline date, no reference
  // No marker here: a date's body is the bare double, in milliseconds.
  return WriteDouble(buffer, static_cast<double>(live::timegm(&value)) * 1000.0, false);
}

bool AMF3Serializer::WriteArray(IOBuffer& buffer, const Variant& value, bool writeType) {
  return WriteArrayAt(buffer, value, writeType, 0);
}

bool AMF3Serializer::WriteObject(IOBuffer& buffer, const Variant& value, bool writeType) {
  return WriteObjectAt(buffer, value, writeType, 0);
}

// The dense count comes first, then the named entries, then the dense values without keys. An
// array holding just true becomes 09 03 01 03.
bool AMF3Serializer::WriteArrayAt(IOBuffer& buffer, const Variant& value, bool writeType, int depth) {
  if (writeType) buffer.ReadFromByte(AMF3_ARRAY);
  const uint32_t dense = value.MapDenseSize();
  Variant copy(value);
  // Takes the dense entries out of the copy so that the named loop does not write them as well.
  for (uint32_t i = 0; i < dense; ++i) copy.RemoveAt(i);
  // dense counts map entries, far below 2^28.
  if (!WriteU29(buffer, dense * 2 + 1)) return false;
  for (const auto& kv : copy) {
    if (!WriteString(buffer, kv.first, false) || !WriteValue(buffer, kv.second, depth + 1)) return false;
  }
  buffer.ReadFromByte(0x01);  // the empty key closes the named part
  for (uint32_t i = 0; i < dense; ++i) {
    // Looks in value, since copy no longer has the dense entries.
    const Variant* v = value.Find(Variant::IndexKey(i));
    if (!v || !WriteValue(buffer, *v, depth + 1)) return false;
  }
  return true;
}

// An empty object becomes 0A 0B 01 01. Members go out in the map's own order, without the AMF0 key
// list.
bool AMF3Serializer::WriteObjectAt(IOBuffer& buffer, const Variant& value, bool writeType, int depth) {
  if (writeType) buffer.ReadFromByte(AMF3_OBJECT);
  // Traits 0x0B: inline, dynamic, no sealed members; then the empty class name.
  buffer.ReadFromBuffer("\x0B\x01", 2);
  for (const auto& kv : value) {
    if (!WriteString(buffer, kv.first, false) || !WriteValue(buffer, kv.second, depth + 1)) return false;
  }
  buffer.ReadFromByte(0x01);
  return true;
}

bool AMF3Serializer::Write(IOBuffer& buffer, const Variant& value) { return WriteValue(buffer, value, 0); }

bool AMF3Serializer::WriteValue(IOBuffer& buffer, const Variant& value, int depth) {
  if (depth > kMaxDepth) return false;
  if (value.IsNumeric()) return WriteDouble(buffer, static_cast<double>(value), true);
  switch (value.GetType()) {
    case V_UNDEFINED: return buffer.ReadFromByte(AMF3_UNDEFINED) != 0;
    case V_NULL: return buffer.ReadFromByte(AMF3_NULL) != 0;
    // True and false are markers in themselves, so no payload byte follows.
    case V_BOOL: return buffer.ReadFromByte(static_cast<bool>(value) ? AMF3_TRUE : AMF3_FALSE) != 0;
    case V_STRING: return WriteString(buffer, static_cast<std::string>(value), true);
    case V_TIMESTAMP:
    case V_DATE:
    case V_TIME: return WriteDate(buffer, static_cast<struct tm>(value), true);
    case V_MAP:
      // Depth is passed on unchanged; the two helpers add one for their members.
      return value.IsArray() ? WriteArrayAt(buffer, value, true, depth) : WriteObjectAt(buffer, value, true, depth);
    case V_BYTEARRAY: return WriteByteArray(buffer, static_cast<std::string>(value), true);
    default: return false;  // typed objects have no AMF3 form here
  }
}
