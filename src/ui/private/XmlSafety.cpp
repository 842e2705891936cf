/*
 * Sets up libxml2 for parsing outside bytes. Callers initialise the library, put the hooks below
 * into a context's SAX table and parse with safeXmlOptions. A refused entity declaration leaves a
 * marker in the context, which entityDeclarationRefused reads afterwards.
 */
#include "ui/private/XmlSafety.h"

#include <mutex>

#include <libxml/parserInternals.h>

namespace ui::detail {

namespace {

// Marker kept in the context's errNo so callers can tell a refused declaration apart.
constexpr int kEntityRefusedErr = XML_ERR_ENTITY_BOUNDARY + 1000;

void refuseEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (!ctxt) return;
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
  // Set last, because xmlStopParser stores its own code in errNo.
  ctxt->errNo = kEntityRefusedErr;
}

xmlParserInputPtr refuseResolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// Doing nothing lets a document name an external DTD, as the plist DOCTYPE does, without it being
// loaded.
void ignoreExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

}  // namespace

void initLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

int safeXmlOptions(bool dropBlankText, bool mergeCdata) {
  // Deliberately absent: XML_PARSE_NOENT (entity substitution), XML_PARSE_DTDLOAD,
  // XML_PARSE_DTDATTR, XML_PARSE_XINCLUDE and XML_PARSE_HUGE (keeps libxml2's size limits).
  int o = XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;
  if (dropBlankText) o |= XML_PARSE_NOBLANKS;
  if (mergeCdata) o |= XML_PARSE_NOCDATA;
  return o;
}

void hardenSaxHandler(xmlSAXHandler* sax) {
  if (!sax) return;
  sax->entityDecl = refuseEntityDecl;
  sax->resolveEntity = refuseResolveEntity;
  sax->externalSubset = ignoreExternalSubset;
}

namespace {
void silent(void*, const char*, ...) {}
}  // namespace

// The current handler is saved before the body replaces it. Nested scopes must end in reverse
// order.
QuietXmlErrors::QuietXmlErrors() : generic_(xmlGenericError), genericContext_(xmlGenericErrorContext) {
  xmlSetGenericErrorFunc(nullptr, silent);
}

QuietXmlErrors::~QuietXmlErrors() { xmlSetGenericErrorFunc(genericContext_, generic_); }

// Must be asked before the context is freed.
bool entityDeclarationRefused(xmlParserCtxtPtr ctxt) { return ctxt && ctxt->errNo == kEntityRefusedErr; }

}  // namespace ui::detail
