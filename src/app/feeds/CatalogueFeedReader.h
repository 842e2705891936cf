// The two whole-document feed readers of the application object: the list feed of the hot
// strips and banner into dictionaries of plain texts, and a programme's detail feed into its
// play links by source name ("维索" for the product's own source).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/Value.h"

namespace app {

// Source name to its links in feed order.
using SourceLinks = std::map<std::string, std::vector<std::string>>;

class CatalogueFeedReader {
 public:
  CatalogueFeedReader() = delete;

  // One dictionary per "//vx_data" element in document order, holding the untrimmed string
  // values of its children "id", "name", "img", "dafen_num" and "type" that exist. Empty or
  // malformed data gives an empty array.
  static std::vector<ui::Dictionary> parserVideoItemWithXML(const ui::Data& data);
  // The "playlist" of each "//vx_data": a list of "list" elements gives the own source's links,
  // otherwise one child per source holds that source's link elements. A later entry's source
  // replaces an earlier one's. Elements without a text child are skipped.
  static SourceLinks parserDetailsWithXML(const ui::Data& data);
};

}  // namespace app
