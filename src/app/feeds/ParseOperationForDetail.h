// The detail feed operation: every "vx_data" entry becomes a VideoDetailRecord and every "list"
// inside an entry one play link; results go to a weakly held delegate on the queue's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/VideoRecords.h"
#include "app/feeds/FeedParseOperation.h"

namespace app {

// Implemented by a screen that reads a detail feed; every call arrives on the operation's
// thread, and the screen moves to the main thread itself.
class ParseOperationForDetailDelegate {
 public:
  virtual ~ParseOperationForDetailDelegate() = default;
  // The entries in document order (those completed before an error, after one).
  virtual void didFinishParsingForDetails(const std::vector<VideoDetailRecord>& records) = 0;
  // Right after didFinishParsingForDetails: the link texts in document order.
  virtual void passVideoLinkArrToUI(const std::vector<std::string>& links) = 0;
  // At the moment the parser meets the error, before the results.
  virtual void parseErrorOccurredForDetails(const ui::XmlError& error) = 0;
};

class ParseOperationForDetail : public FeedParseOperation {
 public:
  ParseOperationForDetail(ui::Data data, std::weak_ptr<ParseOperationForDetailDelegate> delegate);

 protected:
  void beginParse() override;
  void startElement(const std::string& name) override;
  void endElement(const std::string& name, const std::string& text) override;
  void parseError(const ui::XmlError& error) override;
  void finishParse() override;

 private:
  std::weak_ptr<ParseOperationForDetailDelegate> delegate_;
  std::vector<VideoDetailRecord> workingArray_;
  std::optional<VideoDetailRecord> workingEntry_;
  std::vector<std::string> videoLinkArr_;
};

}  // namespace app
