// The common part of the catalogue feed operations: an operation that runs the event-driven XML
// parser over the feed bytes on its queue's thread, collects element text, and hands starts,
// ends, errors and the end of the parse to the concrete feed. Cancelling stops the parse; a
// cancelled operation sends no results.
//
// Text rule: the text an element's end reads is the text collected since the last element
// boundary, so text between entries or outside them never leaks into the next value.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ui/OperationQueue.h"
#include "ui/XmlEventParser.h"

namespace app {

class FeedParseOperation : public ui::Operation {
 public:
  explicit FeedParseOperation(ui::Data data);
  ~FeedParseOperation() override;

  void main() final;
  void cancel() override;

 protected:
  // Called on the operation's thread, in document order.
  virtual void beginParse() {}
  virtual void startElement(const std::string& name) = 0;
  // The element's text, trimmed of white space and line ends.
  virtual void endElement(const std::string& name, const std::string& trimmedText) = 0;
  virtual void parseError(const ui::XmlError& error) = 0;
  // After the parse (also after an error); not called when the operation was cancelled.
  virtual void finishParse() = 0;

 private:
  class Relay;
  ui::Data dataToParse_;
  std::mutex m_;
  ui::XmlEventParser* parser_ = nullptr;  // the parse in progress, for cancel()
};

}  // namespace app
