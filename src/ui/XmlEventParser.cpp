/*
 * Feeds the held bytes to libxml2 piece by piece and turns its SAX callbacks into delegate calls.
 * parse() sets up the handler table and context, then loops over the chunks; the static callbacks
 * find the parser again through the context's _private field. Errors found while parsing, aborts
 * and refused entities all end in fail(), which records the first one, stops libxml2 and tells the
 * delegate. failed_ then silences later events and ends the loop. aborted_ is atomic because
 * another thread may set it, while failed_ and error_ are plain fields written by the parsing
 * thread.
 */
#include "ui/XmlEventParser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include "ui/private/XmlSafety.h"

namespace ui {

namespace {

// Fed in pieces so that an abort from another thread takes effect within one piece.
constexpr size_t kChunk = 16 * 1024;

// libxml2 passes a pointer into its own buffer with no terminating zero, so the length must be
// used.
std::string text(const xmlChar* s, int len) {
  return std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(len));
}

std::string str(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

std::string qname(const xmlChar* prefix, const xmlChar* local) {
  return prefix ? str(prefix) + ":" + str(local) : str(local);
}

}  // namespace

struct XmlEventParserCallbacks {
  static XmlEventParser* self(void* ctx) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    return static_cast<XmlEventParser*>(ctxt->_private);
  }

  // True when the parse should stop here (aborted or failed); stops libxml2 as well.
  static bool halted(void* ctx) {
    // Called first by the event callbacks, so nothing but the error itself reaches the delegate
    // once a parse has failed, not even the end of the document.
    XmlEventParser* p = self(ctx);
    if (p->failed_) return true;
    if (p->aborted_.load()) {
      p->fail(kXmlErrorAborted, "parse aborted", xmlSAX2GetLineNumber(ctx), xmlSAX2GetColumnNumber(ctx));
      return true;
    }
    return false;
  }

  static void startDocument(void* ctx) {
    if (halted(ctx)) return;
    // The locked shared_ptr lives until the call returns, so the delegate cannot be destroyed in
    // the middle of its own callback.
    if (auto d = self(ctx)->delegate()) d->parserDidStartDocument(*self(ctx));
  }

  static void endDocument(void* ctx) {
    if (halted(ctx)) return;
    if (auto d = self(ctx)->delegate()) d->parserDidEndDocument(*self(ctx));
  }

  static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int,
                           const xmlChar**, int nbAttributes, int, const xmlChar** attributes) {
    if (halted(ctx)) return;
    std::vector<std::pair<std::string, std::string>> attrs;
    for (int i = 0; i < nbAttributes; ++i) {
      // Attribute i takes five pointers, so attribute 1 starts at index 5. The value is not
      // zero-terminated: it runs from a[3] up to a[4], and its length is their difference.
      const xmlChar** a = attributes + 5 * i;  // localname, prefix, URI, value, end
      attrs.emplace_back(qname(a[1], a[0]),
                         std::string(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3])));
    }
    if (auto d = self(ctx)->delegate()) d->didStartElement(*self(ctx), qname(prefix, localname), attrs);
  }

  static void endElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*) {
    if (halted(ctx)) return;
    if (auto d = self(ctx)->delegate()) d->didEndElement(*self(ctx), qname(prefix, localname));
  }

  static void characters(void* ctx, const xmlChar* ch, int len) {
    if (halted(ctx)) return;
    if (auto d = self(ctx)->delegate()) d->foundCharacters(*self(ctx), text(ch, len));
  }

  static void cdata(void* ctx, const xmlChar* ch, int len) {
    if (halted(ctx)) return;
    if (auto d = self(ctx)->delegate()) d->foundCDATA(*self(ctx), text(ch, len));
  }

  static void entityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
    // The declaration is not stored; failing here ends the parse before any use of the entity can
    // matter.
    XmlEventParser* p = self(ctx);
    p->fail(kXmlErrorEntityRefused, "entity declarations are not accepted (" + str(name) + ")",
            xmlSAX2GetLineNumber(ctx), xmlSAX2GetColumnNumber(ctx));
  }

  static void structuredError(void* userData, xmlErrorPtr err) {
    if (!err || err->level < XML_ERR_ERROR) return;  // warnings do not stop the parse
    auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
    if (!ctxt || !ctxt->_private) return;
    std::string msg = err->message ? err->message : "XML error";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    static_cast<XmlEventParser*>(ctxt->_private)->fail(err->code, msg, err->line, err->int2);
  }
};

XmlEventParser::XmlEventParser(Data data) : data_(std::move(data)) {}

XmlEventParser::~XmlEventParser() = default;

void XmlEventParser::fail(int code, const std::string& message, int line, int column) {
  // The first error wins. failed_ is set before libxml2 is stopped and the delegate is called, so
  // an error raised by either of those steps returns here and cannot replace error_ or notify
  // twice.
  if (failed_) return;
  failed_ = true;
  error_ = XmlError{code, message, line, column};
  if (ctxt_) xmlStopParser(static_cast<xmlParserCtxtPtr>(ctxt_));
  if (auto d = delegate()) d->parseErrorOccurred(*this, error_);
}

bool XmlEventParser::parse() {
  detail::initLibxml();
  detail::QuietXmlErrors quiet;
  failed_ = false;
  error_ = XmlError{};
  // aborted_ is not reset above, so an abort requested before parse() still counts. No context
  // exists yet, hence position 0, 0.
  if (aborted_.load()) {
    fail(kXmlErrorAborted, "parse aborted", 0, 0);
    return false;
  }

  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startDocument = XmlEventParserCallbacks::startDocument;
  sax.endDocument = XmlEventParserCallbacks::endDocument;
  sax.startElementNs = XmlEventParserCallbacks::startElement;
  sax.endElementNs = XmlEventParserCallbacks::endElement;
  sax.characters = XmlEventParserCallbacks::characters;
  sax.cdataBlock = XmlEventParserCallbacks::cdata;
  sax.serror = XmlEventParserCallbacks::structuredError;
  // Entity hooks last, so the refusing versions win.
  detail::hardenSaxHandler(&sax);
  sax.entityDecl = XmlEventParserCallbacks::entityDecl;
  sax.getEntity = xmlSAX2GetEntity;

  // These bytes are consumed by the context, so the loop starts after them. A 40,000-byte document
  // goes in as 4, 16,384, 16,384 and finally 7,228 bytes.
  const size_t first = std::min<size_t>(data_.size(), 4);  // for encoding detection
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, reinterpret_cast<const char*>(data_.data()),
                                                  static_cast<int>(first), nullptr);
  if (!ctxt) {
    fail(XML_ERR_NO_MEMORY, "cannot create the XML parser", 0, 0);
    return false;
  }
  // The callbacks receive the context; _private leads back here. The structured error hook
  // receives userData, which is the context too.
  ctxt->_private = this;
  ctxt->userData = ctxt;
  xmlCtxtUseOptions(ctxt, detail::safeXmlOptions(false, false));
  ctxt_ = ctxt;

  size_t pos = first;
  for (;;) {
    if (failed_) break;
    if (aborted_.load()) {
      fail(kXmlErrorAborted, "parse aborted", xmlSAX2GetLineNumber(ctxt), xmlSAX2GetColumnNumber(ctxt));
      break;
    }
    const size_t n = std::min(kChunk, data_.size() - pos);
    // With four bytes or fewer, n is 0 on the first pass, yet the call is still made: its
    // terminate flag is what makes libxml2 check that the document is complete.
    const bool last = pos + n == data_.size();
    const int rc =
        xmlParseChunk(ctxt, reinterpret_cast<const char*>(data_.data() + pos), static_cast<int>(n), last ? 1 : 0);
    pos += n;
    // Covers an error code that came back without the error hook having recorded a failure.
    if (rc != 0 && !failed_) {
      const xmlError* e = xmlCtxtGetLastError(ctxt);
      fail(e && e->code ? e->code : rc, e && e->message ? e->message : "XML error", e ? e->line : 0, e ? e->int2 : 0);
    }
    if (last) break;
  }
  if (!failed_ && !ctxt->wellFormed) fail(XML_ERR_DOCUMENT_END, "document is not well-formed", 0, 0);
  // Cleared before the context is freed, so fail() can no longer pass it to xmlStopParser.
  ctxt_ = nullptr;
  // libxml2 keeps a scratch document for entity declarations even in event mode.
  if (ctxt->myDoc) {
    // xmlFreeParserCtxt does not free this document.
    xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  return !failed_;
}

}  // namespace ui
