// Fuzz target: the AMF0 reader over a command or data payload, the text dump of what it
// read, and a write and second read of every value.
#include <cstdint>
#include <vector>

#include "live/amf/AMF0Serializer.h"
#include "live/amf/AMF3Serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  AMF0Serializer amf;
  std::vector<Variant> values;
  amf.ReadAll(data, static_cast<uint32_t>(size), values);
  for (const auto& v : values) {
    (void)v.ToString("v", 0);
    (void)static_cast<std::string>(v);
    (void)static_cast<double>(v);
    (void)static_cast<long long>(v);
    IOBuffer out;
    amf.Write(out, v);
    std::vector<Variant> again;
    amf.ReadAll(out.GetPointer(), out.GetAvailableBytesCount(), again);
    IOBuffer out3;
    AMF3Serializer amf3;
    amf3.Write(out3, v);
  }
  // One value at every offset, as a reader resuming inside a payload would.
  for (uint32_t pos = 0; pos < size && pos < 64; ++pos) {
    uint32_t at = pos;
    Variant v;
    amf.Read(data, static_cast<uint32_t>(size), at, v);
  }
  return 0;
}
