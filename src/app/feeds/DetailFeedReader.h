// The reader of a programme's detail feed: the information table the details panes show and the
// play sources in feed order. A source the feed lists twice is listed twice; a source without a
// link stays in the order list, marked, but gets no entry in the source table.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/Value.h"

namespace app {

struct DetailSource {
  std::string name;                // "维索" for the product's own source
  std::vector<std::string> links;  // episode 1 first, texts exactly as the feed gives them
  bool hasLinks = false;           // false: the feed names the source but gives it no link
};

struct DetailFeed {
  // Keys "detailsVideoName", "detailsVideoImage", "detailsVideoActor", "detailsVideoDirector",
  // "detailsVideoYear", "detailsVideoArea", "detailsVideoDetails", each present only when the
  // feed has its element (a later "vx_data" overwrites an earlier one's keys).
  ui::Dictionary info;
  // Source name to its links (`listDic`): only sources with at least one link, and the own
  // source "维索" always once the feed names it.
  std::map<std::string, std::vector<std::string>> listDic;
  // Source names in feed order, repeats kept (`logoNamesortedArray`); the first is the source
  // a screen opens on.
  std::vector<std::string> logoNamesortedArray;

  // One entry per name of the order list, with the links the source table gives that name.
  std::vector<DetailSource> sources() const;
  bool empty() const { return info.empty() && logoNamesortedArray.empty(); }
};

class DetailFeedReader {
 public:
  // Keys of the information table.
  static constexpr const char* kNameKey = "detailsVideoName";
  static constexpr const char* kImageKey = "detailsVideoImage";
  static constexpr const char* kActorKey = "detailsVideoActor";
  static constexpr const char* kDirectorKey = "detailsVideoDirector";
  static constexpr const char* kYearKey = "detailsVideoYear";
  static constexpr const char* kAreaKey = "detailsVideoArea";
  static constexpr const char* kDetailsKey = "detailsVideoDetails";

  DetailFeedReader() = delete;

  // Any bytes: a document that is not XML, or has no "vx_data", gives an empty feed.
  static DetailFeed parserDetailsWithXML(const ui::Data& data);
  // The programme name as shown: the text before the first "[", without any "(TS)".
  static std::string displayName(const std::string& feedName);
};

}  // namespace app
