// The catalogue list feed operation (category pages and search results): every "vx_data" entry
// becomes a VideoBasicRecord, "videoitemtotal" the total; results go to a weakly held delegate
// on the operation queue's thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/feeds/FeedParseOperation.h"
#include "app/data/VideoRecords.h"

namespace app {

// Implemented by the category page and the search screen; every call arrives on the
// operation's thread, and the screen moves to the main thread itself.
class ParseOperationDelegate {
 public:
  virtual ~ParseOperationDelegate() = default;
  // The entries in document order (those completed before an error, after one).
  virtual void didFinishParsing(const std::vector<VideoBasicRecord>& records) = 0;
  // Right after didFinishParsing: the "videoitemtotal" number, nullopt when the feed has none.
  virtual void passTotalToUI(std::optional<int> total) = 0;
  // At the moment the parser meets the error, before the results.
  virtual void parseErrorOccurred(const ui::XmlError& error) = 0;
};

class ParseOperation : public FeedParseOperation {
 public:
  ParseOperation(ui::Data data, std::weak_ptr<ParseOperationDelegate> delegate);

 protected:
  void beginParse() override;
  void startElement(const std::string& name) override;
  void endElement(const std::string& name, const std::string& text) override;
  void parseError(const ui::XmlError& error) override;
  void finishParse() override;

 private:
  std::weak_ptr<ParseOperationDelegate> delegate_;
  std::vector<VideoBasicRecord> workingArray_;
  std::optional<VideoBasicRecord> workingEntry_;
  std::optional<int> totalNum_;
};

}  // namespace app
