/*
 * Turns Variant trees into AMF0 bytes and back. Write passes a value to WriteValue, which picks
 * the form by kind and hands containers to WriteProperties, which calls WriteValue again for each
 * member. Reading mirrors this: ReadValue and ReadProperties call each other on one shared cursor,
 * pos, that moves forward as bytes are taken. Both directions carry a depth that stops runaway
 * nesting, and Read and ReadAll must refill m_nValueBudget before they enter ReadValue, since the
 * recursion draws it down.
 */
#include "live/amf/AMF0Serializer.h"

#include <cmath>
#include <cstring>

#include "live/amf/AMF3Serializer.h"
#include "live/amf/FormatUtil.h"
#include "port/WireCursor.h"

const uint8_t AMF0Serializer::_endOfObject[3] = {0x00, 0x00, 0x09};

// The declared size must match the number of names: a spare slot would be a null pointer, which
// WriteProperties would hand to Find.
const char* const AMF0Serializer::_keysOrder[27] = {
    "app",          "flashVer",    "fmsVer",        "swfUrl",       "tcUrl",        "fpad",        "capabilities",
    "audioCodecs",  "videoCodecs", "videoFunction", "pageUrl",      "level",        "code",        "description",
    "details",      "clientid",    "duration",      "width",        "height",       "videorate",   "framerate",
    "videocodecid", "audiorate",   "audiodelay",    "audiocodecid", "canSeekToEnd", "creationdate"};

// "app" without the marker becomes 00 03 61 70 70. Property names and class names use this bare
// form.
bool AMF0Serializer::WriteShortString(IOBuffer& buffer, const std::string& value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF0_SHORT_STRING);
  uint8_t len[2];
  // The low 16 bits of the length: callers pick the long form for 65536 bytes or more.
  PutBE16(len, static_cast<uint16_t>(value.size()));
  return buffer.ReadFromBuffer(len, 2) && buffer.ReadFromString(value);
}

bool AMF0Serializer::WriteLongString(IOBuffer& buffer, const std::string& value, bool writeType) {
  // Tested before the marker goes out, so an oversized string leaves the buffer untouched.
  if (value.size() > 0xFFFFFFFFu) return false;
  if (writeType) buffer.ReadFromByte(AMF0_LONG_STRING);
  uint8_t len[4];
  PutBE32(len, static_cast<uint32_t>(value.size()));
  return buffer.ReadFromBuffer(len, 4) && buffer.ReadFromString(value);
}

// 1.0 with its marker becomes 00 3F F0 followed by six zero bytes. Integers take this path too, so
// one beyond 2^53 may be rounded.
bool AMF0Serializer::WriteDouble(IOBuffer& buffer, double value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF0_NUMBER);
  uint8_t b[8];
  PutBEDouble(b, value);
  return buffer.ReadFromBuffer(b, 8);
}

bool AMF0Serializer::WriteBoolean(IOBuffer& buffer, bool value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF0_BOOLEAN);
  // The length has to be given: the false literal is itself a zero byte, which strlen would count
  // as nothing.
  return buffer.ReadFromBuffer(value ? "\x01" : "\x00", 1);
}

bool AMF0Serializer::WriteNull(IOBuffer& buffer) { return buffer.ReadFromBuffer("\x05", 1); }

bool AMF0Serializer::WriteUndefined(IOBuffer& buffer) { return buffer.ReadFromBuffer("\x06", 1); }

bool AMF0Serializer::WriteTimestamp(IOBuffer& buffer, const struct tm& value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF0_TIMESTAMP);
  uint8_t b[10] = {};
  // AMF0 dates are milliseconds in a double, while live::timegm gives whole seconds: 1970-01-02
  // 00:00:00 is 86400 and goes out as 86400000.0.
  PutBEDouble(b, static_cast<double>(live::timegm(&value)) * 1000.0);
  return buffer.ReadFromBuffer(b, 10);  // the last two bytes: time zone 0
}

// Works in two passes over a copy: listed keys first, each removed once written, then whatever is
// left. A map with zeta, code and level goes out as level, code, zeta.
bool AMF0Serializer::WriteProperties(IOBuffer& buffer, const Variant& value, int depth) {
  Variant copy(value);
  for (const char* key : _keysOrder) {
    const Variant* v = copy.Find(key);
    if (!v) continue;
    if (!WriteShortString(buffer, key, false) || !WriteValue(buffer, *v, depth + 1)) return false;
    // Must follow the write, because v points into copy. Without the removal the second pass would
    // write the key again.
    copy.RemoveKey(key);
  }
  for (const auto& kv : copy) {
    std::string key = kv.first;
    // Index keys lose Variant's internal prefix on the wire. The name is copied first because the
    // map's own key is const; a key shorter than the prefix compares unequal and stays as it is.
    if (key.compare(0, kVariantIndexPrefixLen, kVariantIndexPrefix) == 0) key.erase(0, kVariantIndexPrefixLen);
    if (!WriteShortString(buffer, key, false) || !WriteValue(buffer, kv.second, depth + 1)) return false;
  }
  // Written for an empty map too, so an empty object is 03 00 00 09.
  return buffer.ReadFromBuffer(_endOfObject, 3);
}

bool AMF0Serializer::WriteObject(IOBuffer& buffer, const Variant& value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF0_OBJECT);
  return WriteProperties(buffer, value, 0);
}

bool AMF0Serializer::WriteMixedArray(IOBuffer& buffer, const Variant& value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF0_MIXED_ARRAY);
  uint8_t count[4];
  PutBE32(count, value.MapSize());
  if (!buffer.ReadFromBuffer(count, 4)) return false;
  return WriteProperties(buffer, value, 0);
}

// The class name sits between the marker and the properties: name "A" with no properties gives 10
// 00 01 41 00 00 09.
bool AMF0Serializer::WriteTypedObject(IOBuffer& buffer, const Variant& value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF0_TYPED_OBJECT);
  if (!WriteShortString(buffer, value.GetTypeName(), false)) return false;
  return WriteProperties(buffer, value, 0);
}

// The marker switches to AMF3 for one value, which then brings its own AMF3 marker: the byte array
// "hi" becomes 11 0C 05 68 69.
bool AMF0Serializer::WriteAMF3Object(IOBuffer& buffer, const Variant& value, bool writeType) {
  if (writeType) buffer.ReadFromByte(AMF0_AMF3_OBJECT);
  AMF3Serializer amf3;
  return amf3.Write(buffer, value);
}

bool AMF0Serializer::Write(IOBuffer& buffer, const Variant& value) { return WriteValue(buffer, value, 0); }

bool AMF0Serializer::WriteValue(IOBuffer& buffer, const Variant& value, int depth) {
  // The outermost value has depth 0, so depth 32 still passes and 33 fails the whole write.
  if (depth > kMaxDepth) return false;
  // Handled ahead of the switch, so the numeric kinds need no cases there.
  if (value.IsNumeric()) return WriteDouble(buffer, static_cast<double>(value), true);
  switch (value.GetType()) {
    case V_NULL: return WriteNull(buffer);
    case V_UNDEFINED: return WriteUndefined(buffer);
    case V_BOOL: return WriteBoolean(buffer, static_cast<bool>(value), true);
    case V_TIMESTAMP:
    case V_DATE:
    case V_TIME: return WriteTimestamp(buffer, static_cast<struct tm>(value), true);
    case V_STRING: {
      const std::string s = static_cast<std::string>(value);
      // 65535 bytes is the longest string a 16-bit length can describe; 65536 takes the long form.
      return s.size() < 0x10000 ? WriteShortString(buffer, s, true) : WriteLongString(buffer, s, true);
    }
    // The container cases write their own headers instead of calling WriteObject, WriteMixedArray
    // or WriteTypedObject: those restart at depth 0, so the nesting limit would never be reached.
    case V_TYPED_MAP:
      buffer.ReadFromByte(AMF0_TYPED_OBJECT);
      return WriteShortString(buffer, value.GetTypeName(), false) && WriteProperties(buffer, value, depth);
    case V_MAP:
      if (value.IsArray()) {
        buffer.ReadFromByte(AMF0_MIXED_ARRAY);
        uint8_t count[4];
        PutBE32(count, value.MapSize());
        return buffer.ReadFromBuffer(count, 4) && WriteProperties(buffer, value, depth);
      }
      buffer.ReadFromByte(AMF0_OBJECT);
      return WriteProperties(buffer, value, depth);
    case V_BYTEARRAY: return WriteAMF3Object(buffer, value, true);
    default: return false;
  }
}

bool AMF0Serializer::ReadProperties(const uint8_t* p, uint32_t len, uint32_t& pos, Variant& out, int depth) {
  for (;;) {
    if (len - pos < 2) return false;
    const uint16_t keyLen = GetBE16(p + pos);
    pos += 2;
    // An empty key closes the object only when the end marker follows. 00 00 09 ends it, while 00
    // 00 02 00 01 78 stores "x" under the empty name.
    if (keyLen == 0) {
      if (len - pos < 1) return false;
      if (p[pos] == AMF0_OBJECT_END) {
        ++pos;
        return true;
      }
    }
    if (len - pos < keyLen) return false;
    std::string key(reinterpret_cast<const char*>(p + pos), keyLen);
    pos += keyLen;
    Variant value;
    if (!ReadValue(p, len, pos, value, depth + 1)) return false;
    out[key] = std::move(value);  // a repeated key replaces the earlier one
  }
}

bool AMF0Serializer::Read(const uint8_t* p, uint32_t len, uint32_t& pos, Variant& out) {
  // Establishes pos <= len, on which the unsigned len - pos tests below depend: a larger pos would
  // wrap to a huge remainder.
  if (!p || pos > len) return false;
  m_nValueBudget = kMaxValues;
  return ReadValue(p, len, pos, out, 0);
}

bool AMF0Serializer::ReadValue(const uint8_t* p, uint32_t len, uint32_t& pos, Variant& out, int depth) {
  // pos <= len holds on entry and after every step below.
  if (depth > kMaxDepth || len - pos < 1 || m_nValueBudget == 0) return false;
  // Containers and their members each cost one, keys cost nothing: an object holding two numbers
  // uses three.
  --m_nValueBudget;
  const uint8_t marker = p[pos++];
  switch (marker) {
    case AMF0_NUMBER:
      if (len - pos < 8) return false;
      out = GetBEDouble(p + pos);
      pos += 8;
      return true;
    case AMF0_BOOLEAN:
      if (len - pos < 1) return false;
      out = p[pos++] != 0;
      return true;
    case AMF0_SHORT_STRING: {
      if (len - pos < 2) return false;
      const uint32_t n = GetBE16(p + pos);
      pos += 2;
      if (len - pos < n) return false;
      out = std::string(reinterpret_cast<const char*>(p + pos), n);
      pos += n;
      return true;
    }
    case AMF0_LONG_STRING: {
      if (len - pos < 4) return false;
      const uint32_t n = GetBE32(p + pos);
      pos += 4;
      // Compared with the remaining bytes because pos + n could wrap in 32 bits for a length near
      // 0xFFFFFFFF.
      if (len - pos < n) return false;
      out = std::string(reinterpret_cast<const char*>(p + pos), n);
      pos += n;
      return true;
    }
    case AMF0_OBJECT:
      // Reset(false) alone means null, as in the AMF0_NULL case. The IsArray call makes it a map,
      // so an object without properties does not read as null.
      out.Reset(false);
      out.IsArray(false);  // an empty MAP
      return ReadProperties(p, len, pos, out, depth);
    case AMF0_NULL: out.Reset(false); return true;
    case AMF0_UNDEFINED: out.Reset(true); return true;
    case AMF0_MIXED_ARRAY:
      if (len - pos < 4) return false;
      pos += 4;  // the count is not used: the end marker closes the array
      out.Reset(false);
      out.IsArray(true);
      return ReadProperties(p, len, pos, out, depth);
    // Unlike the mixed array, this form has neither keys nor an end marker, so the count decides:
    // 0A 00 00 00 02 05 05 gives nulls at indexes 0 and 1.
    case AMF0_ARRAY: {
      if (len - pos < 4) return false;
      const uint32_t count = GetBE32(p + pos);
      pos += 4;
      out.Reset(false);
      out.IsArray(true);
      // Every value takes at least one byte, so a hostile count ends at the payload's end.
      for (uint32_t i = 0; i < count; ++i) {
        Variant value;
        if (!ReadValue(p, len, pos, value, depth + 1)) return false;
        out[i] = std::move(value);
      }
      return true;
    }
    case AMF0_TIMESTAMP: {
      if (len - pos < 10) return false;
      const double ms = GetBEDouble(p + pos);
      pos += 10;  // the time zone is ignored
      struct tm t;
      std::memset(&t, 0, sizeof t);
      // Whole seconds; a date outside what the system calendar holds reads as all zero.
      const double secs = std::trunc(ms / 1000.0);
      // Has to precede the cast: converting NaN, infinity or an out-of-range double to an integer
      // is undefined behaviour.
      if (std::isfinite(secs) && std::fabs(secs) < 1e15) {
        const time_t tt = static_cast<time_t>(secs);
        if (!gmtime_r(&tt, &t)) std::memset(&t, 0, sizeof t);
      }
      out = Variant(t, V_TIMESTAMP);
      return true;
    }
    case AMF0_TYPED_OBJECT: {
      if (len - pos < 2) return false;
      const uint32_t n = GetBE16(p + pos);
      pos += 2;
      if (len - pos < n) return false;
      // Replaces out with a map that already carries its class name; ReadProperties then fills it
      // in.
      out = Variant::MakeTypedMap(std::string(reinterpret_cast<const char*>(p + pos), n));
      pos += n;
      return ReadProperties(p, len, pos, out, depth);
    }
    default: return false;  // 0x11 and every marker this reader does not take
  }
}

uint32_t AMF0Serializer::ReadAll(const uint8_t* p, uint32_t len, std::vector<Variant>& values) {
  uint32_t pos = 0, count = 0;
  // One budget covers the whole payload, not each top-level value.
  m_nValueBudget = kMaxValues;
  while (p && pos < len) {
    Variant v;
    // A failed read leaves pos at no known value boundary, so decoding cannot resume. The partly
    // filled v is dropped and the values before it are kept.
    if (!ReadValue(p, len, pos, v, 0)) break;
    values.push_back(std::move(v));
    ++count;
  }
  // Counts this call's additions only; values may have held entries already.
  return count;
}
