// AMF3Serializer: writes Variant values in AMF3 (inline strings, arrays and objects, no
// references), used by the AMF0 writer for byte arrays behind the AMF0 switch marker.
#pragma once

#include <cstdint>
#include <string>

#include "live/amf/IOBuffer.h"
#include "live/amf/Variant.h"

enum : uint8_t {
  AMF3_UNDEFINED = 0x00,
  AMF3_NULL = 0x01,
  AMF3_FALSE = 0x02,
  AMF3_TRUE = 0x03,
  AMF3_DOUBLE = 0x05,
  AMF3_STRING = 0x06,
  AMF3_DATE = 0x08,
  AMF3_ARRAY = 0x09,
  AMF3_OBJECT = 0x0A,
  AMF3_BYTEARRAY = 0x0C,
};

class AMF3Serializer {
 public:
  static constexpr int kMaxDepth = 32;
  static constexpr uint32_t kMaxU29 = 0x1FFFFFFF;

  AMF3Serializer() = default;
  virtual ~AMF3Serializer() = default;

  // The value with its marker. true on success.
  bool Write(IOBuffer& buffer, const Variant& value);
  bool WriteString(IOBuffer& buffer, const std::string& value, bool writeType);
  bool WriteDate(IOBuffer& buffer, const struct tm& value, bool writeType);
  bool WriteArray(IOBuffer& buffer, const Variant& value, bool writeType);
  bool WriteObject(IOBuffer& buffer, const Variant& value, bool writeType);
  bool WriteByteArray(IOBuffer& buffer, const std::string& value, bool writeType);
  bool WriteDouble(IOBuffer& buffer, double value, bool writeType);
  // 1 to 4 bytes; a value of 2^29 or more writes nothing and fails.
  bool WriteU29(IOBuffer& buffer, uint32_t value);

 private:
  bool WriteValue(IOBuffer& buffer, const Variant& value, int depth);
  bool WriteArrayAt(IOBuffer& buffer, const Variant& value, bool writeType, int depth);
  bool WriteObjectAt(IOBuffer& buffer, const Variant& value, bool writeType, int depth);
};
