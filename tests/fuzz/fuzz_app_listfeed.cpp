// Catalogue list feeds (category pages, search results, hot strips, banner): the list-feed
// operation and the application object's list reader over any bytes. Every record must come
// out trimmed and without "(TS)", the total at most once and after the records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/feeds/CatalogueFeedReader.h"
#include "app/feeds/ParseOperation.h"

namespace {

bool trimmed(const std::optional<std::string>& s) {
  if (!s || s->empty()) return true;
  const char f = s->front(), b = s->back();
  return f != ' ' && f != '\n' && f != '\t' && b != ' ' && b != '\n' && b != '\t';
}

class Checker : public app::ParseOperationDelegate {
 public:
  void didFinishParsing(const std::vector<app::VideoBasicRecord>& records) override {
    if (finished) std::abort();
    finished = true;
    for (const auto& r : records) {
      if (r.videoName && r.videoName->find("(TS)") != std::string::npos) std::abort();
      if (!trimmed(r.videoIDString) || !trimmed(r.imageURLString) || !trimmed(r.videoType) ||
          !trimmed(r.videoNumberString))
        std::abort();
    }
  }
  void passTotalToUI(std::optional<int>) override {
    if (!finished || totals++) std::abort();
  }
  void parseErrorOccurred(const ui::XmlError&) override {
    if (finished) std::abort();
  }
  bool finished = false;
  int totals = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ui::Data bytes(data, data + size);
  auto checker = std::make_shared<Checker>();
  auto op = std::make_shared<app::ParseOperation>(bytes, checker);
  op->start();
  if (!checker->finished || checker->totals != 1) std::abort();
  for (const auto& item : app::CatalogueFeedReader::parserVideoItemWithXML(bytes)) {
    if (item.size() > 5) std::abort();
  }
  return 0;
}
