/*
 * Runs one parse on the calling thread with a parser that lives on main's stack, and puts a Relay
 * between it and the caller's delegate. The Relay checks for cancellation before each event, so a
 * cancelled operation goes quiet even before the parser notices the abort. parser_ is shared
 * between main and cancel and is touched under m_.
 */
#include "ui/XmlParseOperation.h"

namespace ui {

// Forwards the parser's events to the real delegate while the operation is not cancelled.
class XmlParseOperation::Relay : public XmlEventParserDelegate {
 public:
  Relay(XmlParseOperation& op, std::weak_ptr<XmlEventParserDelegate> target) : op_(op), target_(std::move(target)) {}

  void parserDidStartDocument(XmlEventParser& p) override {
    if (auto t = live()) t->parserDidStartDocument(p);
  }
  void parserDidEndDocument(XmlEventParser& p) override {
    if (auto t = live()) t->parserDidEndDocument(p);
  }
  void didStartElement(XmlEventParser& p, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& attributes) override {
    if (auto t = live()) t->didStartElement(p, name, attributes);
  }
  void didEndElement(XmlEventParser& p, const std::string& name) override {
    if (auto t = live()) t->didEndElement(p, name);
  }
  void foundCharacters(XmlEventParser& p, const std::string& text) override {
    if (auto t = live()) t->foundCharacters(p, text);
  }
  void foundCDATA(XmlEventParser& p, const std::string& text) override {
    if (auto t = live()) t->foundCDATA(p, text);
  }
  void parseErrorOccurred(XmlEventParser& p, const XmlError& e) override {
    if (auto t = live()) t->parseErrorOccurred(p, e);
  }

 private:
  // The delegate, taken for one callback, while the operation is not cancelled.
  std::shared_ptr<XmlEventParserDelegate> live() const { return op_.isCancelled() ? nullptr : target_.lock(); }

  XmlParseOperation& op_;
  std::weak_ptr<XmlEventParserDelegate> target_;
};

XmlParseOperation::XmlParseOperation(Data data, std::weak_ptr<XmlEventParserDelegate> delegate,
                                     std::function<void(bool, const XmlError&)> finished)
    : data_(std::move(data)), delegate_(std::move(delegate)), finished_(std::move(finished)) {}

void XmlParseOperation::main() {
  // The parser holds its delegate weakly, so this local is what keeps the relay alive during the
  // parse.
  auto relay = std::make_shared<Relay>(*this, delegate_);
  // The bytes are moved out, so an operation can do its parse once.
  XmlEventParser parser(std::move(data_));
  parser.setDelegate(relay);
  {
    std::lock_guard<std::mutex> lock(m_);
    parser_ = &parser;
    // Catches a cancel that came before parser_ was set and so had no parser to abort.
    if (isCancelled()) parser.abortParsing();
  }
  const bool ok = parser.parse();
  {
    std::lock_guard<std::mutex> lock(m_);
    // Must happen before the parser goes out of scope, or cancel could reach a destroyed object.
    parser_ = nullptr;
  }
  if (!isCancelled() && finished_) finished_(ok, parser.error());
}

void XmlParseOperation::cancel() {
  // The flag goes up before the lock is taken, so either main sees it or this call sees parser_.
  Operation::cancel();
  std::lock_guard<std::mutex> lock(m_);
  if (parser_) parser_->abortParsing();
}

}  // namespace ui
