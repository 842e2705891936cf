// Event-driven XML parser over libxml2's push parser, calling a weakly held delegate; stops at
// the first error, can be aborted from any thread, never expands entities nor fetches anything.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/Value.h"

namespace ui {

struct XmlError {
  int code = 0;  // libxml2's error number; kXmlErrorAborted after abortParsing
  std::string message;
  int line = 0;
  int column = 0;
};

// The delegate stopped the parse (abortParsing).
constexpr int kXmlErrorAborted = 512;
// The document declared an entity; such documents are refused.
constexpr int kXmlErrorEntityRefused = 26;

class XmlEventParser;

class XmlEventParserDelegate {
 public:
  virtual ~XmlEventParserDelegate() = default;
  virtual void parserDidStartDocument(XmlEventParser&) {}
  virtual void parserDidEndDocument(XmlEventParser&) {}
  // Names carry their prefix ("media:title"); attributes in document order.
  virtual void didStartElement(XmlEventParser&, const std::string& /*name*/,
                               const std::vector<std::pair<std::string, std::string>>& /*attributes*/) {}
  virtual void didEndElement(XmlEventParser&, const std::string& /*name*/) {}
  // Text may arrive in several pieces.
  virtual void foundCharacters(XmlEventParser&, const std::string& /*text*/) {}
  // CDATA sections; by default their text is passed on as characters.
  virtual void foundCDATA(XmlEventParser& p, const std::string& text) { foundCharacters(p, text); }
  // Sent once, for the first error; the parse stops there.
  virtual void parseErrorOccurred(XmlEventParser&, const XmlError&) {}
};

class XmlEventParser {
 public:
  explicit XmlEventParser(Data data);
  ~XmlEventParser();
  XmlEventParser(const XmlEventParser&) = delete;
  XmlEventParser& operator=(const XmlEventParser&) = delete;

  // The delegate is held weakly: once it is gone, no callback reaches it (the parse goes on).
  void setDelegate(std::weak_ptr<XmlEventParserDelegate> delegate) { delegate_ = std::move(delegate); }

  // Parses the whole document on the calling thread. True when it was read to its end without
  // an error or an abort.
  bool parse();
  // Stops the parse at its next event; any thread. The delegate then gets the aborted error.
  void abortParsing() { aborted_.store(true); }
  bool aborted() const { return aborted_.load(); }
  const XmlError& error() const { return error_; }

 private:
  friend struct XmlEventParserCallbacks;
  std::shared_ptr<XmlEventParserDelegate> delegate() const { return delegate_.lock(); }
  void fail(int code, const std::string& message, int line, int column);

  Data data_;
  std::weak_ptr<XmlEventParserDelegate> delegate_;
  std::atomic<bool> aborted_{false};
  XmlError error_;
  bool failed_ = false;
  void* ctxt_ = nullptr;
};

}  // namespace ui
