// The hot keyword feed operation: every "video_name" element becomes a VideoSearchRecord;
// results go to a weakly held delegate on the operation queue's thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/feeds/FeedParseOperation.h"
#include "app/data/VideoRecords.h"

namespace app {

// Implemented by the search screen; calls arrive on the operation's thread.
class ParseOperationForSearchDelegate {
 public:
  virtual ~ParseOperationForSearchDelegate() = default;
  virtual void didFinishHotSearchParsing(const std::vector<VideoSearchRecord>& records) = 0;
  virtual void hotSearchParseErrorOccurred(const ui::XmlError& error) = 0;
};

class ParseOperationForSearch : public FeedParseOperation {
 public:
  ParseOperationForSearch(ui::Data data, std::weak_ptr<ParseOperationForSearchDelegate> delegate);

 protected:
  void beginParse() override;
  void startElement(const std::string& name) override;
  void endElement(const std::string& name, const std::string& text) override;
  void parseError(const ui::XmlError& error) override;
  void finishParse() override;

 private:
  std::weak_ptr<ParseOperationForSearchDelegate> delegate_;
  std::vector<VideoSearchRecord> workingArray_;
  std::optional<VideoSearchRecord> workingEntry_;
};

}  // namespace app
