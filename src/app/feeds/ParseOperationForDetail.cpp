/*
 * Builds detail records and a flat list of play links from parse callbacks. beginParse resets
 * both, closing tags fill the open entry, and finishParse passes on the records first and the
 * links second, then empties both lists.
 */
#include "app/feeds/ParseOperationForDetail.h"

#include "app/toolbox/StringOps.h"

namespace app {

ParseOperationForDetail::ParseOperationForDetail(ui::Data data, std::weak_ptr<ParseOperationForDetailDelegate> delegate)
    : FeedParseOperation(std::move(data)), delegate_(std::move(delegate)) {}

void ParseOperationForDetail::beginParse() {
  workingArray_.clear();
  workingEntry_.reset();
  videoLinkArr_.clear();
}

void ParseOperationForDetail::startElement(const std::string& name) {
  if (name == "vx_data") workingEntry_.emplace();  // an entry still open is dropped
}

void ParseOperationForDetail::endElement(const std::string& name, const std::string& text) {
  // Every name handled below needs an open entry, so a list or name element outside vx_data leaves
  // no trace.
  if (!workingEntry_) return;
  VideoDetailRecord& r = *workingEntry_;
  if (name == "name") {
    r.videoName = removeAll(text, "(TS)");
  } else if (name == "playactor") {
    r.videoPlayActorStr = text;
  } else if (name == "director") {
    r.videoDirectorStr = text;
  } else if (name == "area") {
    r.videoAreaStr = text;
  } else if (name == "upload_time") {
    r.videoYearStr = text;
  } else if (name == "dafen_num") {
    r.videoGradeStr = text;
  } else if (name == "desc") {
    r.videoDetailsStr = text;
  } else if (name == "list") {
    // Links go straight into one common list rather than into the record, so with several entries
    // their links run together in document order.
    videoLinkArr_.push_back(text);
  } else if (name == "vx_data") {
    workingArray_.push_back(std::move(r));
    workingEntry_.reset();
  }
}

void ParseOperationForDetail::parseError(const ui::XmlError& error) {
  if (auto d = delegate_.lock()) d->parseErrorOccurredForDetails(error);
}

void ParseOperationForDetail::finishParse() {
  if (auto d = delegate_.lock()) {
    d->didFinishParsingForDetails(workingArray_);
    d->passVideoLinkArrToUI(videoLinkArr_);
  }
  workingArray_.clear();
  videoLinkArr_.clear();
}

}  // namespace app
