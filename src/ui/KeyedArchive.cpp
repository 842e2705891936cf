/*
 * Flattens a Value tree into a numbered object table and rebuilds the tree from one. The writer
 * gives each value a slot and links containers to their contents and class descriptions by index,
 * then wraps the table in a binary property list. The reader checks the envelope, starts at the
 * root reference and follows indexes recursively, copying out plain values. Any failure below the
 * root travels up as nullopt, so no partial tree is returned.
 */
#include "ui/KeyedArchive.h"

#include <cmath>
#include <map>
#include <string_view>
#include <vector>

#include "ui/AtomicFile.h"
#include "ui/PropertyList.h"
#include "ui/private/PlistCodec.h"

namespace ui {

namespace {

constexpr const char* kUid = "CF$UID";
constexpr int64_t kArchiverVersion = 100000;

// A reference is a dictionary with a single entry, so slot 3 is written as CF$UID = 3.
Value uidRef(int64_t index) {
  Dictionary d;
  d.set(kUid, Value(index));
  return Value(std::move(d));
}

// Exactly one entry is required, so a larger dictionary that happens to hold this key is not taken
// for a reference. Only negative indexes are refused here; object() and classKind() check the
// upper bound against the table.
bool asUid(const Value& v, int64_t& index) {
  const Dictionary* d = v.dictionary();
  if (!d || d->size() != 1) return false;
  const Value* u = d->find(kUid);
  if (!u || !u->integer() || *u->integer() < 0) return false;
  index = *u->integer();
  return true;
}

// ---------------------------------------------------------------- writer

class Archiver {
 public:
  // Slot 0 is reserved for null: encode() returns 0 for a null value and the reader turns index 0
  // back into one.
  Archiver() { objects_.push_back(Value("$null")); }

  std::optional<Data> run(const Value& root) {
    auto ref = encode(root, 0);
    if (!ref) return std::nullopt;
    Dictionary top;
    top.set("root", uidRef(*ref));
    Dictionary doc;
    doc.set("$version", Value(kArchiverVersion));
    doc.set("$archiver", Value("NSKeyedArchiver"));
    doc.set("$top", Value(std::move(top)));
    // The table is moved out, so an Archiver serves for one run only.
    doc.set("$objects", Value(std::move(objects_)));
    return detail::encodeBinaryPlist(Value(std::move(doc)), true);
  }

 private:
  // Each class is described once and its slot remembered, so a thousand arrays share one entry.
  // The chain lists the class first and then its ancestors up to NSObject.
  int64_t classRef(const char* name, std::initializer_list<const char*> chain) {
    const auto it = classes_.find(name);
    if (it != classes_.end()) return it->second;
    Array names;
    for (const char* c : chain) names.push_back(Value(c));
    Dictionary cls;
    cls.set("$classes", Value(std::move(names)));
    cls.set("$classname", Value(name));
    const int64_t idx = add(Value(std::move(cls)));
    classes_.emplace(name, idx);
    return idx;
  }

  int64_t add(Value v) {
    objects_.push_back(std::move(v));
    return static_cast<int64_t>(objects_.size() - 1);
  }

  // Returns the slot the value landed in, or nullopt when the tree is nested too deeply. For the
  // array ["a", "b"] as root, slot 0 is $null, 1 the array, 2 "a", 3 "b" and 4 the class, and the
  // root reference is 1. Equal values are not merged; each occurrence takes a slot.
  std::optional<int64_t> encode(const Value& v, int depth) {
    if (depth > detail::kMaxPlistDepth) return std::nullopt;
    switch (v.type()) {
      case Value::Type::Null: return 0;
      case Value::Type::String:
      case Value::Type::Integer:
      case Value::Type::Real:
      case Value::Type::Bool:
      case Value::Type::Data: return add(v);
      case Value::Type::Date: {
        const int64_t self = add(Value());
        Dictionary d;
        // Date counts from 1970 and the archive from 2001; the reader adds the same constant back.
        d.set("NS.time", Value(v.date()->secondsSince1970 - detail::kSecondsFrom1970To2001));
        d.set("$class", uidRef(classRef("NSDate", {"NSDate", "NSObject"})));
        objects_[static_cast<size_t>(self)] = Value(std::move(d));
        return self;
      }
      case Value::Type::Array: {
        // Claims the slot with a placeholder so that the container comes before its contents. It
        // is filled in by index at the end, because adding the elements can reallocate the table
        // and would leave a reference dangling.
        const int64_t self = add(Value());
        Array refs;
        for (const Value& e : *v.array()) {
          auto r = encode(e, depth + 1);
          if (!r) return std::nullopt;
          refs.push_back(uidRef(*r));
        }
        Dictionary d;
        d.set("NS.objects", Value(std::move(refs)));
        d.set("$class", uidRef(classRef("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"})));
        objects_[static_cast<size_t>(self)] = Value(std::move(d));
        return self;
      }
      case Value::Type::Dictionary: {
        const int64_t self = add(Value());
        Array keys, values;
        for (const auto& e : *v.dictionary()) {
          // The key and value references are pushed in step, since the reader pairs the two lists
          // by position.
          keys.push_back(uidRef(add(Value(e.first))));
          auto r = encode(e.second, depth + 1);
          if (!r) return std::nullopt;
          values.push_back(uidRef(*r));
        }
        Dictionary d;
        d.set("NS.keys", Value(std::move(keys)));
        d.set("NS.objects", Value(std::move(values)));
        d.set("$class", uidRef(classRef("NSMutableDictionary", {"NSMutableDictionary", "NSDictionary", "NSObject"})));
        objects_[static_cast<size_t>(self)] = Value(std::move(d));
        return self;
      }
    }
    return std::nullopt;
  }

  Array objects_;
  std::map<std::string, int64_t> classes_;
};

// ---------------------------------------------------------------- reader

enum class Kind { Dictionary, Array, String, Data, Date, Null };

// Walks untrusted indexes, so each one is checked against the table before use. It keeps a
// reference to the table, which must outlive it.
class Unarchiver {
 public:
  explicit Unarchiver(const Array& objects) : objects_(objects), onStack_(objects.size(), 0) {}

  std::optional<Value> object(int64_t index, int depth) {
    if (index < 0 || static_cast<size_t>(index) >= objects_.size()) return std::nullopt;
    // Counts visits, not distinct objects. With ten nested arrays that each name the next one
    // twice, the innermost object is visited 1024 times, though the table is tiny; the node limit
    // bounds that growth where the depth limit alone would not.
    if (depth > detail::kMaxPlistDepth || ++nodes_ > detail::kMaxDecodedNodes) return std::nullopt;
    if (index == 0) return Value();  // the archive's null
    const Value& o = objects_[static_cast<size_t>(index)];
    switch (o.type()) {
      case Value::Type::String:
      case Value::Type::Integer:
      case Value::Type::Real:
      case Value::Type::Bool:
      case Value::Type::Data: return o;
      case Value::Type::Dictionary: break;
      default: return std::nullopt;  // a bare array, date or null is not an archived object
    }
    const Dictionary& d = *o.dictionary();
    int64_t classIndex = -1;
    if (!asUid(d["$class"], classIndex)) return std::nullopt;
    const auto kind = classKind(classIndex);
    if (!kind) return std::nullopt;
    if (onStack_[static_cast<size_t>(index)]) return std::nullopt;  // a container inside itself
    // Marks only objects being decoded right now. Two references to one object side by side are
    // fine and give two copies; reaching it again from inside itself fails.
    onStack_[static_cast<size_t>(index)] = 1;
    auto out = decode(*kind, d, depth);
    // Cleared after failure as well as success, as there is no return between setting and clearing
    // the mark.
    onStack_[static_cast<size_t>(index)] = 0;
    return out;
  }

 private:
  // Accepted classes, told by their class name; anything else is refused.
  std::optional<Kind> classKind(int64_t index) const {
    // Index 0 is the null slot and so can never describe a class.
    if (index <= 0 || static_cast<size_t>(index) >= objects_.size()) return std::nullopt;
    const std::string* name = objects_[static_cast<size_t>(index)]["$classname"].string();
    if (!name) return std::nullopt;
    static const std::pair<std::string_view, Kind> kAccepted[] = {
        {"NSDictionary", Kind::Dictionary},
        {"NSMutableDictionary", Kind::Dictionary},
        {"NSArray", Kind::Array},
        {"NSMutableArray", Kind::Array},
        {"NSString", Kind::String},
        {"NSMutableString", Kind::String},
        {"NSData", Kind::Data},
        {"NSMutableData", Kind::Data},
        {"NSDate", Kind::Date},
        {"NSNull", Kind::Null},
    };
    for (const auto& [n, k] : kAccepted)
      if (*name == n) return k;
    return std::nullopt;
  }

  // One element that is not a reference rejects the whole list.
  std::optional<std::vector<int64_t>> refs(const Value& list) const {
    const Array* a = list.array();
    if (!a) return std::nullopt;
    std::vector<int64_t> out;
    out.reserve(a->size());
    for (const Value& e : *a) {
      int64_t i = 0;
      if (!asUid(e, i)) return std::nullopt;
      out.push_back(i);
    }
    return out;
  }

  std::optional<Value> decode(Kind kind, const Dictionary& d, int depth) {
    switch (kind) {
      case Kind::Null: return Value();
      case Kind::String: {
        const std::string* s = d["NS.string"].string();
        if (!s) return std::nullopt;
        return Value(*s);
      }
      case Kind::Data: {
        const Data* b = d["NS.data"].data();
        if (!b) return std::nullopt;
        return Value(*b);
      }
      case Kind::Date: {
        const Value& t = d["NS.time"];
        // A whole number of seconds may be stored as an integer, so both number types are
        // accepted.
        if (!t.real() && !t.integer()) return std::nullopt;
        const double s = t.doubleValue();
        // A binary property list can carry NaN or infinity as a real, and neither is a usable
        // date.
        if (!std::isfinite(s)) return std::nullopt;
        return Value(Date{s + detail::kSecondsFrom1970To2001});
      }
      case Kind::Array: {
        auto items = refs(d["NS.objects"]);
        if (!items) return std::nullopt;
        Array out;
        out.reserve(items->size());
        for (int64_t i : *items) {
          auto v = object(i, depth + 1);
          if (!v) return std::nullopt;
          out.push_back(std::move(*v));
        }
        return Value(std::move(out));
      }
      case Kind::Dictionary: {
        auto keys = refs(d["NS.keys"]);
        auto values = refs(d["NS.objects"]);
        // A key without a value, or the reverse, would shift the pairing, so the lengths must
        // agree.
        if (!keys || !values || keys->size() != values->size()) return std::nullopt;
        Dictionary out;
        for (size_t i = 0; i < keys->size(); ++i) {
          auto k = object((*keys)[i], depth + 1);
          if (!k || !k->string()) return std::nullopt;  // only text keys
          auto v = object((*values)[i], depth + 1);
          if (!v) return std::nullopt;
          out.set(*k->string(), std::move(*v));
        }
        return Value(std::move(out));
      }
    }
    return std::nullopt;
  }

  const Array& objects_;
  std::vector<uint8_t> onStack_;
  size_t nodes_ = 0;
};

}  // namespace

std::optional<Data> KeyedArchive::archive(const Value& root) {
  Archiver a;
  return a.run(root);
}

// Success with a null value differs from failure: a root reference of 0 gives an optional that
// holds a null Value.
std::optional<Value> KeyedArchive::unarchive(const uint8_t* data, size_t size) {
  auto doc = PropertyList::parse(data, size);
  if (!doc || !doc->dictionary()) return std::nullopt;
  const Value& d = *doc;
  // The version must be present as an integer, but its number is not compared with
  // kArchiverVersion.
  if (d["$archiver"].stringValue() != "NSKeyedArchiver" || !d["$version"].integer()) return std::nullopt;
  const Array* objects = d["$objects"].array();
  const Dictionary* top = d["$top"].dictionary();
  if (!objects || objects->empty() || !top) return std::nullopt;
  int64_t root = -1;
  if (!asUid((*top)["root"], root)) return std::nullopt;
  // The table belongs to doc, which stays alive until the decoded copy is returned.
  Unarchiver u(*objects);
  return u.object(root, 0);
}

// If the tree cannot be archived, the file is not touched.
bool KeyedArchive::archiveToFile(const Value& root, const std::string& path) {
  auto data = archive(root);
  return data && AtomicFile::write(path, *data);
}

std::optional<Value> KeyedArchive::unarchiveFile(const std::string& path) {
  auto bytes = AtomicFile::read(path);
  if (!bytes) return std::nullopt;
  return unarchive(*bytes);
}

}  // namespace ui
