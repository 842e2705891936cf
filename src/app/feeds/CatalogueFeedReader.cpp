#include "app/feeds/CatalogueFeedReader.h"

#include "app/data/RecordKeys.h"
#include "ui/XmlDocument.h"

namespace app {

namespace {

// The string value of each child's first child (the link text), skipping children without one.
std::vector<std::string> linksUnder(const ui::XmlNode& parent) {
  std::vector<std::string> links;
  for (const ui::XmlNode& child : parent.children()) {
    const ui::XmlNode first = child.firstChild();
    if (!first.isNull()) links.push_back(first.stringValue());
  }
  return links;
}

}  // namespace

std::vector<ui::Dictionary> CatalogueFeedReader::parserVideoItemWithXML(const ui::Data& data) {
  std::vector<ui::Dictionary> items;
  const auto doc = ui::XmlDocument::parse(data);
  if (!doc) return items;
  for (const ui::XmlNode& entry : doc->xpath("//vx_data")) {
    ui::Dictionary item;
    for (const char* key : {"id", "name", "img", "dafen_num", "type"}) {
      const ui::XmlNode child = entry.firstChildElement(key);
      if (!child.isNull()) item.set(key, child.stringValue());
    }
    items.push_back(std::move(item));
  }
  return items;
}

SourceLinks CatalogueFeedReader::parserDetailsWithXML(const ui::Data& data) {
  SourceLinks sources;
  const auto doc = ui::XmlDocument::parse(data);
  if (!doc) return sources;
  for (const ui::XmlNode& entry : doc->xpath("//vx_data")) {
    const ui::XmlNode playlist = entry.firstChildElement("playlist");
    if (playlist.isNull()) continue;
    const ui::XmlNode first = playlist.firstChild();
    if (first.isNull()) continue;  // a playlist without children gives nothing
    if (first.name() == "list") {
      sources[kOwnSourceName] = linksUnder(playlist);
      continue;
    }
    for (const ui::XmlNode& child : playlist.childElements()) {
      const std::string name = child.name();
      // The first element of that name carries the source (a repeated name reads it again).
      sources[name] = linksUnder(playlist.firstChildElement(name));
    }
  }
  return sources;
}

}  // namespace app
