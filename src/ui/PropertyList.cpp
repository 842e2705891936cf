/*
 * Chooses between the XML and binary property list codecs, by the leading bytes when reading and
 * by the requested format when writing, and joins them to whole-file access.
 */
#include "ui/PropertyList.h"

#include <cstring>

#include "ui/AtomicFile.h"
#include "ui/private/PlistCodec.h"

namespace ui {

std::optional<Value> PropertyList::parse(const uint8_t* data, size_t size) {
  if (!data || size == 0) return std::nullopt;
  // The size test keeps memcmp within the buffer; shorter input goes to the XML decoder.
  if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0) return detail::decodeBinaryPlist(data, size);
  return detail::decodeXmlPlist(data, size);
}

std::optional<std::string> PropertyList::toXml(const Value& value) { return detail::encodeXmlPlist(value); }

std::optional<Data> PropertyList::toBinary(const Value& value) { return detail::encodeBinaryPlist(value, false); }

std::optional<Value> PropertyList::readFile(const std::string& path) {
  auto bytes = AtomicFile::read(path);
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

bool PropertyList::writeFile(const std::string& path, const Value& value, Format format) {
  if (format == Format::Binary) {
    auto bin = toBinary(value);
    // A value that cannot be encoded stops here, before write is called, so an existing file stays
    // as it was.
    return bin && AtomicFile::write(path, *bin);
  }
  auto xml = toXml(value);
  return xml && AtomicFile::write(path, *xml);
}

}  // namespace ui
