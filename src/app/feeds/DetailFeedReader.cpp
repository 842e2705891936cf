#include "app/feeds/DetailFeedReader.h"

#include "app/data/RecordKeys.h"
#include "ui/XmlDocument.h"

namespace app {

namespace {

// Each child node of parent gives one link: the text of that child's first child node. A child
// without a child node gives none.
std::vector<std::string> linksUnder(const ui::XmlNode& parent) {
  std::vector<std::string> links;
  if (parent.isNull()) return links;
  for (const ui::XmlNode& child : parent.children()) {
    const ui::XmlNode first = child.firstChild();
    if (!first.isNull()) links.push_back(first.stringValue());
  }
  return links;
}

void readPlaylist(const ui::XmlNode& playlist, DetailFeed& feed) {
  const ui::XmlNode first = playlist.firstChild();
  if (first.isNull()) return;  // a playlist without children gives no source
  if (first.name() == "list") {
    feed.listDic[kOwnSourceName] = linksUnder(playlist);
    feed.logoNamesortedArray.push_back(kOwnSourceName);
    return;
  }
  // One element per source, named by its tag; text, comments and other non-elements name no
  // source.
  for (const ui::XmlNode& child : playlist.childElements()) {
    const std::string name = child.name();
    // A repeated name reads the first element of that name again.
    std::vector<std::string> links = linksUnder(playlist.firstChildElement(name));
    if (!links.empty()) feed.listDic[name] = std::move(links);
    if (name != "text") feed.logoNamesortedArray.push_back(name);
  }
}

}  // namespace

std::vector<DetailSource> DetailFeed::sources() const {
  std::vector<DetailSource> out;
  out.reserve(logoNamesortedArray.size());
  for (const std::string& name : logoNamesortedArray) {
    DetailSource s;
    s.name = name;
    const auto it = listDic.find(name);
    if (it != listDic.end()) s.links = it->second;
    s.hasLinks = !s.links.empty();
    out.push_back(std::move(s));
  }
  return out;
}

std::string DetailFeedReader::displayName(const std::string& feedName) {
  std::string name = feedName.substr(0, feedName.find('['));
  for (size_t at = name.find("(TS)"); at != std::string::npos; at = name.find("(TS)", at)) name.erase(at, 4);
  return name;
}

DetailFeed DetailFeedReader::parserDetailsWithXML(const ui::Data& data) {
  DetailFeed feed;
  const auto doc = ui::XmlDocument::parse(data);
  if (!doc) return feed;
  static constexpr std::pair<const char*, const char*> kFields[] = {
      {"name", kNameKey},        {"img", kImageKey}, {"playactor", kActorKey}, {"director", kDirectorKey},
      {"upload_time", kYearKey}, {"area", kAreaKey}, {"desc", kDetailsKey},
  };
  for (const ui::XmlNode& entry : doc->xpath("//vx_data")) {
    for (const auto& [element, key] : kFields) {
      const ui::XmlNode child = entry.firstChildElement(element);
      if (child.isNull()) continue;
      const std::string value = child.stringValue();
      feed.info.set(key, key == kNameKey ? displayName(value) : value);
    }
    const ui::XmlNode playlist = entry.firstChildElement("playlist");
    if (!playlist.isNull()) readPlaylist(playlist, feed);
  }
  return feed;
}

}  // namespace app
