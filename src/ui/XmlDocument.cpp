/*
 * Wraps libxml2 parsing, tree walking and XPath search in shared documents and light node handles.
 * parse() turns a byte buffer into a document or null, and root() and xpath() give the handles
 * from which other nodes are reached. A handle pairs a raw tree pointer with its shared document,
 * so the tree is freed only after the last of these owners goes. A null handle answers with empty
 * strings, empty lists or further null handles, so calls can be chained.
 */
#include "ui/XmlDocument.h"

#include <climits>
#include <cstdio>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "ui/private/XmlSafety.h"

namespace ui {

namespace {

xmlNodePtr asNode(void* p) { return static_cast<xmlNodePtr>(p); }

std::string fromXmlChars(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

std::string qualifiedName(xmlNodePtr n) {
  std::string name = fromXmlChars(n->name);
  // An element in a default namespace has no prefix and keeps its plain name.
  if (n->type == XML_ELEMENT_NODE && n->ns && n->ns->prefix) {
    name = fromXmlChars(n->ns->prefix) + ":" + name;
  }
  return name;
}

}  // namespace

bool XmlNode::isElement() const { return node_ && asNode(node_)->type == XML_ELEMENT_NODE; }

bool XmlNode::isText() const {
  if (!node_) return false;
  const auto t = asNode(node_)->type;
  return t == XML_TEXT_NODE || t == XML_CDATA_SECTION_NODE;
}

std::string XmlNode::name() const { return node_ ? qualifiedName(asNode(node_)) : std::string(); }

std::string XmlNode::stringValue() const {
  if (!node_) return std::string();
  // The content joins the text of all descendants: an element holding "x" and a child with "y"
  // gives "xy". libxml2 returns a heap copy, which must go back through xmlFree.
  xmlChar* content = xmlNodeGetContent(asNode(node_));
  std::string out = fromXmlChars(content);
  xmlFree(content);
  return out;
}

std::vector<XmlNode> XmlNode::children() const {
  std::vector<XmlNode> out;
  if (!node_) return out;
  for (xmlNodePtr c = asNode(node_)->children; c; c = c->next) out.push_back(XmlNode(doc_, c));
  return out;
}

std::vector<XmlNode> XmlNode::childElements() const {
  std::vector<XmlNode> out;
  if (!node_) return out;
  for (xmlNodePtr c = asNode(node_)->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(XmlNode(doc_, c));
  return out;
}

XmlNode XmlNode::firstChild() const {
  if (!node_ || !asNode(node_)->children) return XmlNode();
  return XmlNode(doc_, asNode(node_)->children);
}

XmlNode XmlNode::firstChildElement(std::string_view name) const {
  if (!node_) return XmlNode();
  for (xmlNodePtr c = asNode(node_)->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (name.empty() || qualifiedName(c) == name) return XmlNode(doc_, c);
  }
  return XmlNode();
}

XmlNode XmlNode::parent() const {
  if (!node_) return XmlNode();
  xmlNodePtr p = asNode(node_)->parent;
  // The root element's parent is the document node, which is not handed out, so climbing ends with
  // a null handle.
  if (!p || p->type == XML_DOCUMENT_NODE) return XmlNode();
  return XmlNode(doc_, p);
}

std::string XmlNode::attribute(std::string_view name) const {
  if (!isElement()) return std::string();
  const std::string key(name);
  // xmlGetProp needs a terminated string, hence the copy of the name. It ignores namespaces, so
  // the name is given without a prefix. A missing attribute and an empty one both give "".
  xmlChar* v = xmlGetProp(asNode(node_), reinterpret_cast<const xmlChar*>(key.c_str()));
  std::string out = fromXmlChars(v);
  xmlFree(v);
  return out;
}

std::shared_ptr<XmlDocument> XmlDocument::parse(const uint8_t* data, size_t size, Options options) {
  // xmlCtxtReadMemory takes the size as an int, so a larger one could not be passed on.
  if (!data || size == 0 || size > static_cast<size_t>(INT_MAX)) return nullptr;
  detail::initLibxml();
  detail::QuietXmlErrors quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return nullptr;
  // Must come before the read, which does the whole parse in one call.
  detail::hardenSaxHandler(ctxt->sax);
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr, nullptr,
                                    detail::safeXmlOptions(options.dropBlankText, true));
  // These checks read the parser context, so they come before it is freed. The tree is separate
  // and outlives it.
  const bool refused = detail::entityDeclarationRefused(ctxt);
  const bool ok = doc && ctxt->wellFormed && !refused;
  xmlFreeParserCtxt(ctxt);
  if (!ok) {
    if (refused) std::fprintf(stderr, "ui: XML document refused: it declares entities\n");
    if (doc) xmlFreeDoc(doc);
    return nullptr;
  }
  if (!xmlDocGetRootElement(doc)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return std::shared_ptr<XmlDocument>(new XmlDocument(doc));
}

XmlDocument::~XmlDocument() { xmlFreeDoc(static_cast<xmlDocPtr>(doc_)); }

XmlNode XmlDocument::root() const {
  return XmlNode(shared_from_this(), xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_)));
}

std::vector<XmlNode> XmlDocument::xpath(const std::string& expression) const { return xpath(expression, XmlNode()); }

std::vector<XmlNode> XmlDocument::xpath(const std::string& expression, const XmlNode& context) const {
  std::vector<XmlNode> out;
  auto* doc = static_cast<xmlDocPtr>(doc_);
  xmlXPathContextPtr xc = xmlXPathNewContext(doc);
  if (!xc) return out;
  // A node of another document is ignored, because its pointer does not belong to the tree being
  // searched.
  if (!context.isNull() && context.doc_.get() == this) xc->node = asNode(context.node_);
  // Silence libxml2's own error printing for bad expressions; the empty result says it.
  detail::QuietXmlErrors quiet;
  // The error handler is libxml2 state outside xc, so the previous one is put back right after the
  // evaluation.
  const xmlStructuredErrorFunc previous = xmlStructuredError;
  void* previousContext = xmlStructuredErrorContext;
  xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
  xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), xc);
  xmlSetStructuredErrorFunc(previousContext, previous);
  if (!r) {
    std::fprintf(stderr, "ui: bad XPath expression \"%s\"\n", expression.c_str());
  } else {
    // An expression that yields a number, string or boolean, such as count(//a), returns an empty
    // list, just like one that matches nothing.
    if (r->type == XPATH_NODESET && r->nodesetval) {
      auto self = shared_from_this();
      for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
        xmlNodePtr n = r->nodesetval->nodeTab[i];
        // Namespace results are not real nodes (libxml2 hands out xmlNs records): skip them.
        if (n && n->type != XML_NAMESPACE_DECL) out.push_back(XmlNode(self, n));
      }
    }
    // Frees the result set only; the nodes stay with the document.
    xmlXPathFreeObject(r);
  }
  xmlXPathFreeContext(xc);
  return out;
}

}  // namespace ui
