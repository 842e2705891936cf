/*
 * Runs one XML parse over the feed bytes and turns the parser's events into calls on the concrete
 * feed. A local relay gathers text between element boundaries and passes each element's trimmed
 * text on at its end. The mutex guards the pointer through which another thread can abort the
 * parse.
 */
#include "app/feeds/FeedParseOperation.h"

#include "app/toolbox/StringOps.h"

namespace app {

class FeedParseOperation::Relay : public ui::XmlEventParserDelegate {
 public:
  explicit Relay(FeedParseOperation& op) : op_(op) {}

  void didStartElement(ui::XmlEventParser&, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>&) override {
    text_.clear();
    op_.startElement(name);
  }
  void didEndElement(ui::XmlEventParser&, const std::string& name) override {
    const std::string value = trimWhitespaceAndNewlines(text_);
    text_.clear();
    op_.endElement(name, value);
  }
  void foundCharacters(ui::XmlEventParser&, const std::string& text) override { text_ += text; }
  void parseErrorOccurred(ui::XmlEventParser&, const ui::XmlError& error) override {
    // An abort without a cancel is still reported as an error.
    if (error.code == ui::kXmlErrorAborted && op_.isCancelled()) return;  // our own stop
    op_.parseError(error);
  }

 private:
  FeedParseOperation& op_;
  std::string text_;  // workingPropertyString
};

FeedParseOperation::FeedParseOperation(ui::Data data) : dataToParse_(std::move(data)) {}

FeedParseOperation::~FeedParseOperation() = default;

void FeedParseOperation::main() {
  auto relay = std::make_shared<Relay>(*this);
  ui::XmlEventParser parser(std::move(dataToParse_));
  dataToParse_ = {};
  parser.setDelegate(relay);
  {
    std::lock_guard<std::mutex> g(m_);
    // cancel() sets the flag before it takes this lock, so either the flag is seen here or
    // cancel() finds the pointer and aborts.
    if (isCancelled()) return;
    parser_ = &parser;
  }
  beginParse();
  parser.parse();
  {
    std::lock_guard<std::mutex> g(m_);
    // Cleared under the lock because the parser is a local: cancel() must not reach it once main()
    // returns.
    parser_ = nullptr;
  }
  if (!isCancelled()) finishParse();
}

void FeedParseOperation::cancel() {
  ui::Operation::cancel();
  std::lock_guard<std::mutex> g(m_);
  if (parser_) parser_->abortParsing();
}

}  // namespace app
