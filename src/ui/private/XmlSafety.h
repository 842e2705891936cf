// Hardened set-up shared by every libxml2 parse of outside bytes in this layer: no network,
// no entity substitution, no DTD loading, and entity declarations refused outright.
#pragma once

#include <libxml/parser.h>

namespace ui::detail {

// Initialises libxml2 once per process (safe from any thread).
void initLibxml();

// Parser options for outside bytes; dropBlankText removes whitespace-only text between elements.
// mergeCdata delivers CDATA sections as plain text.
int safeXmlOptions(bool dropBlankText, bool mergeCdata);

// Replaces the entity hooks of a SAX table: any <!ENTITY> declaration stops the parse (the
// context is marked not well-formed), external entities and subsets are never resolved.
void hardenSaxHandler(xmlSAXHandler* sax);

// Keeps libxml2's own error printing (encoding errors and the like) quiet for a scope on this
// thread; our callers report failures themselves. Restores the previous handlers.
class QuietXmlErrors {
 public:
  QuietXmlErrors();
  ~QuietXmlErrors();
  QuietXmlErrors(const QuietXmlErrors&) = delete;
  QuietXmlErrors& operator=(const QuietXmlErrors&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* genericContext_;
};

// True when the parse behind ctxt was stopped because the document declared an entity.
bool entityDeclarationRefused(xmlParserCtxtPtr ctxt);

}  // namespace ui::detail
