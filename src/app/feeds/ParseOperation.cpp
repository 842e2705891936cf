/*
 * Gathers catalogue entries as parse callbacks arrive and delivers them in one go. beginParse
 * resets the working state, an opening vx_data starts an entry, closing tags fill it, and its own
 * closing tag moves it into the array that finishParse hands over.
 */
#include "app/feeds/ParseOperation.h"

#include <climits>

#include "app/toolbox/StringOps.h"

namespace app {

ParseOperation::ParseOperation(ui::Data data, std::weak_ptr<ParseOperationDelegate> delegate)
    : FeedParseOperation(std::move(data)), delegate_(std::move(delegate)) {}

void ParseOperation::beginParse() {
  workingArray_.clear();
  workingEntry_.reset();
  totalNum_.reset();
}

void ParseOperation::startElement(const std::string& name) {
  if (name == "vx_data") workingEntry_.emplace();  // an entry still open is dropped
}

void ParseOperation::endElement(const std::string& name, const std::string& text) {
  if (name == "videoitemtotal") {
    const int64_t n = ui::leadingInteger(text);
    // Clamped before narrowing to int: 3000000000 becomes 2147483647 instead of wrapping.
    totalNum_ = static_cast<int>(n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : n);
    return;
  }
  // The total is taken before this check, so it counts anywhere in the feed; field names outside
  // an entry are ignored.
  if (!workingEntry_) return;
  VideoBasicRecord& r = *workingEntry_;
  if (name == "id") {
    r.videoIDString = text;
  } else if (name == "name") {
    r.videoName = removeAll(text, "(TS)");
  } else if (name == "img") {
    r.imageURLString = text;
  } else if (name == "type") {
    r.videoType = text;
  } else if (name == "dafen_num") {
    r.videoNumberString = text;
  } else if (name == "vx_data") {
    workingArray_.push_back(std::move(r));
    workingEntry_.reset();
  }
}

void ParseOperation::parseError(const ui::XmlError& error) {
  if (auto d = delegate_.lock()) d->parseErrorOccurred(error);
}

void ParseOperation::finishParse() {
  if (auto d = delegate_.lock()) {
    d->didFinishParsing(workingArray_);
    d->passTotalToUI(totalNum_);
  }
  workingArray_.clear();
}

}  // namespace app
