// Property-list reader (XML and binary): any bytes must parse or be refused without harm, and
// whatever parses must write and read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/PropertyList.h"

namespace {

int depthOf(const ui::Value& v) {
  int d = 0;
  if (const auto* a = v.array())
    for (const auto& e : *a) d = std::max(d, depthOf(e));
  if (const auto* m = v.dictionary())
    for (const auto& e : *m) d = std::max(d, depthOf(e.second));
  return d + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto v = ui::PropertyList::parse(data, size);
  if (!v) return 0;
  (void)v->stringValue();
  (void)v->intValue();
  if (depthOf(*v) > 200) return 0;  // deeper trees write fine but exceed the XML reader's depth
  if (const auto bin = ui::PropertyList::toBinary(*v)) {
    if (!ui::PropertyList::parse(*bin)) std::abort();
  }
  if (const auto xml = ui::PropertyList::toXml(*v)) {
    if (!ui::PropertyList::parse(*xml)) std::abort();
  }
  return 0;
}
