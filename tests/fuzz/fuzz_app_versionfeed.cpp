// The version feed and the version comparison: any feed gives a list of texts; comparing any
// two of them (and the application's own) is antisymmetric and never overflows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/feeds/VersionInfoParser.h"

using app::VersionInfoParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ui::Data bytes(data, data + size);
  std::vector<std::string> versions = VersionInfoParser::parseXML(bytes);
  (void)VersionInfoParser::verdict("1.2.0", versions);
  // The raw bytes as version texts too, split in two.
  const std::string raw(bytes.begin(), bytes.end());
  versions.push_back(raw.substr(0, raw.size() / 2));
  versions.push_back(raw.substr(raw.size() / 2));
  for (const auto& a : versions) {
    if (VersionInfoParser::compareVersions(a, a) != 0) std::abort();
    for (const auto& b : versions) {
      if (VersionInfoParser::compareVersions(a, b) != -VersionInfoParser::compareVersions(b, a)) std::abort();
    }
  }
  return 0;
}
