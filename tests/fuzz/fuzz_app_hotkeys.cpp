// The hot keyword feed: the keyword operation over any bytes; results come once, after any error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "app/feeds/ParseOperationForSearch.h"

namespace {

class Checker : public app::ParseOperationForSearchDelegate {
 public:
  void didFinishHotSearchParsing(const std::vector<app::VideoSearchRecord>& records) override {
    if (finished++) std::abort();
    for (const auto& r : records) {
      if (!r.videoName) std::abort();
    }
  }
  void hotSearchParseErrorOccurred(const ui::XmlError&) override {
    if (finished) std::abort();
  }
  int finished = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto checker = std::make_shared<Checker>();
  std::make_shared<app::ParseOperationForSearch>(ui::Data(data, data + size), checker)->start();
  if (checker->finished != 1) std::abort();
  return 0;
}
