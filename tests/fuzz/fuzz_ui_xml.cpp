// Feed readers: the XML document reader with the feeds' XPath queries, and the event parser.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/XmlDocument.h"
#include "ui/XmlEventParser.h"

namespace {

class Sink : public ui::XmlEventParserDelegate {
 public:
  void didStartElement(ui::XmlEventParser&, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& attrs) override {
    n += name.size() + attrs.size();
  }
  void foundCharacters(ui::XmlEventParser&, const std::string& t) override { n += t.size(); }
  // The limit is tested only at end tags, so parsing is aborted at the first one after n passes
  // 4194304; names, attribute counts and text all add to n.
  void didEndElement(ui::XmlEventParser& p, const std::string&) override {
    if (n > (1u << 22)) p.abortParsing();
  }
  size_t n = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto doc = ui::XmlDocument::parse(data, size)) {
    for (const auto& node : doc->xpath("//vx_data")) {
      (void)node.firstChildElement("name").stringValue();
      // The children are walked only if a playlist was found, while the name above is read
      // unchecked, so a missing element also goes through stringValue.
      if (const auto playlist = node.firstChildElement("playlist"); !playlist.isNull()) {
        for (const auto& c : playlist.children()) (void)c.firstChild().stringValue();
      }
    }
    (void)doc->xpath("///iphone");
  }
  // Runs even if the document reader refused the bytes, so both parsers see each input.
  auto sink = std::make_shared<Sink>();
  ui::XmlEventParser parser(ui::Data(data, data + size));
  parser.setDelegate(sink);
  parser.parse();
  return 0;
}
