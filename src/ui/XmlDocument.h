// Read-only XML document over libxml2 with XPath queries, for feeds read whole (hot strips,
// detail and version feeds). Entities are never expanded and nothing is fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Value.h"

namespace ui {

class XmlDocument;

// A node of a parsed document; keeps its document alive. A default-made node is null.
class XmlNode {
 public:
  XmlNode() = default;

  bool isNull() const { return node_ == nullptr; }
  bool isElement() const;
  bool isText() const;  // text or CDATA
  // Element name with its prefix ("media:title"); "text" for text nodes, "" for a null node.
  std::string name() const;
  // All text inside the node, untrimmed (a text node's own text).
  std::string stringValue() const;
  std::vector<XmlNode> children() const;  // every child node, text and comments included
  std::vector<XmlNode> childElements() const;
  XmlNode firstChild() const;  // first child of any kind, or null
  // First element child, or the first with that name when name is not empty.
  XmlNode firstChildElement(std::string_view name = {}) const;
  XmlNode parent() const;
  std::string attribute(std::string_view name) const;  // "" when absent

  // Same node of the same document.
  bool operator==(const XmlNode& other) const { return node_ == other.node_; }

 private:
  friend class XmlDocument;
  XmlNode(std::shared_ptr<const XmlDocument> doc, void* node) : doc_(std::move(doc)), node_(node) {}

  std::shared_ptr<const XmlDocument> doc_;
  void* node_ = nullptr;
};

struct XmlReadOptions {
  bool dropBlankText = true;  // whitespace-only text between elements is dropped
};

class XmlDocument : public std::enable_shared_from_this<XmlDocument> {
 public:
  using Options = XmlReadOptions;

  // Null for empty, malformed or refused input (a document that declares entities is refused).
  static std::shared_ptr<XmlDocument> parse(const uint8_t* data, size_t size, Options options);
  static std::shared_ptr<XmlDocument> parse(const uint8_t* data, size_t size) { return parse(data, size, Options{}); }
  static std::shared_ptr<XmlDocument> parse(const Data& data, Options options = Options{}) {
    return parse(data.data(), data.size(), options);
  }
  static std::shared_ptr<XmlDocument> parse(std::string_view text, Options options = Options{}) {
    return parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), options);
  }

  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  XmlNode root() const;
  // Nodes matched by an XPath expression, in document order; empty for a bad expression or a
  // result that is not a node set. The context node defaults to the document.
  std::vector<XmlNode> xpath(const std::string& expression) const;
  std::vector<XmlNode> xpath(const std::string& expression, const XmlNode& context) const;

 private:
  explicit XmlDocument(void* doc) : doc_(doc) {}
  void* doc_;
};

}  // namespace ui
