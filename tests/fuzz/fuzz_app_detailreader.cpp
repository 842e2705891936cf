// A programme's detail feed through the details screen's reader: any bytes give an information
// table and an ordered source list or nothing, never a crash, and every source the table holds
// is named in the order list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/feeds/DetailFeedReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const app::DetailFeed feed = app::DetailFeedReader::parserDetailsWithXML(ui::Data(data, data + size));
  const auto sources = feed.sources();
  if (sources.size() != feed.logoNamesortedArray.size()) std::abort();
  for (const auto& s : sources) {
    if (s.hasLinks != !s.links.empty()) std::abort();
  }
  return 0;
}
