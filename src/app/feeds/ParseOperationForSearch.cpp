/*
 * Turns video_name elements into keyword records and hands them to the delegate together when the
 * parse ends.
 */
#include "app/feeds/ParseOperationForSearch.h"

namespace app {

ParseOperationForSearch::ParseOperationForSearch(ui::Data data, std::weak_ptr<ParseOperationForSearchDelegate> delegate)
    : FeedParseOperation(std::move(data)), delegate_(std::move(delegate)) {}

void ParseOperationForSearch::beginParse() {
  workingArray_.clear();
  workingEntry_.reset();
}

void ParseOperationForSearch::startElement(const std::string& name) {
  if (name == "video_name") workingEntry_.emplace();
}

void ParseOperationForSearch::endElement(const std::string& name, const std::string& text) {
  // An entry is open only between a video_name start and its end; other closing tags are passed
  // over without closing it.
  if (!workingEntry_ || name != "video_name") return;
  workingEntry_->videoName = text;
  workingArray_.push_back(std::move(*workingEntry_));
  workingEntry_.reset();
}

void ParseOperationForSearch::parseError(const ui::XmlError& error) {
  if (auto d = delegate_.lock()) d->hotSearchParseErrorOccurred(error);
}

void ParseOperationForSearch::finishParse() {
  if (auto d = delegate_.lock()) d->didFinishHotSearchParsing(workingArray_);
  // The delegate gets a reference to this array, so it is emptied only after the call returns.
  workingArray_.clear();
}

}  // namespace app
