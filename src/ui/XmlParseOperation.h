// A feed parse as a cancellable operation: runs an XmlEventParser over the bytes on an
// operation queue's thread, calling a weakly held delegate there; cancelling aborts the parse.
//
// The delegate is taken for each callback only, so a delegate whose owner lets it go mid-parse
// simply gets no more calls; an owner should cancel its operation when it ends.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "ui/OperationQueue.h"
#include "ui/XmlEventParser.h"

namespace ui {

class XmlParseOperation : public Operation {
 public:
  // finished(ok, error) runs on the operation's thread after the parse, unless cancelled.
  XmlParseOperation(Data data, std::weak_ptr<XmlEventParserDelegate> delegate,
                    std::function<void(bool ok, const XmlError& error)> finished = {});

  void main() override;
  // Aborts a parse in progress; no delegate callback follows the cancel.
  void cancel() override;

 private:
  class Relay;

  Data data_;
  std::weak_ptr<XmlEventParserDelegate> delegate_;
  std::function<void(bool, const XmlError&)> finished_;
  std::mutex m_;
  XmlEventParser* parser_ = nullptr;  // the parse in progress
};

}  // namespace ui
