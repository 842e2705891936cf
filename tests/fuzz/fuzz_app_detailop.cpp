// A programme's detail feed through the detail operation over any bytes: the records and the
// links come once each, in that order, after any error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/feeds/ParseOperationForDetail.h"

namespace {

class Checker : public app::ParseOperationForDetailDelegate {
 public:
  void didFinishParsingForDetails(const std::vector<app::VideoDetailRecord>&) override {
    if (finished++ || links) std::abort();
  }
  void passVideoLinkArrToUI(const std::vector<std::string>&) override {
    if (!finished || links++) std::abort();
  }
  void parseErrorOccurredForDetails(const ui::XmlError&) override {
    if (finished) std::abort();
  }
  int finished = 0, links = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto checker = std::make_shared<Checker>();
  std::make_shared<app::ParseOperationForDetail>(ui::Data(data, data + size), checker)->start();
  if (checker->finished != 1 || checker->links != 1) std::abort();
  return 0;
}
