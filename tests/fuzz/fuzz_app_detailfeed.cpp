// A programme's detail feed through the application object's reader: any bytes give a source
// table or nothing, never a crash (playlists without children, links without text included).
#include <cstddef>
#include <cstdint>

#include "app/feeds/CatalogueFeedReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t links = 0;
  for (const auto& [source, list] : app::CatalogueFeedReader::parserDetailsWithXML(ui::Data(data, data + size)))
    links += source.size() + list.size();
  return links == static_cast<size_t>(-1);
}
