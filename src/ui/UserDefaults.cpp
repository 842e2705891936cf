/*
 * Answers settings from two layers: values from the file or set since win, and registered
 * in-memory defaults fill in for missing keys. The file is loaded on first use, and set() changes
 * the dictionary and then rewrites the whole file. Each object's mutex guards both layers, so
 * helpers ending in Locked must be called with it held.
 */
#include "ui/UserDefaults.h"

#include <memory>

#include "ui/Bundle.h"
#include "ui/Paths.h"
#include "ui/PropertyList.h"

namespace ui {

namespace {

std::mutex gStandardMutex;
std::unique_ptr<UserDefaults> gStandard;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  std::lock_guard<std::mutex> lock(gStandardMutex);
  if (!gStandard) {
    std::string file = Paths::childPath(Paths::preferences(), Bundle::main().identifier() + ".plist");
    // The file must lie directly in the preferences folder, so an empty path or an identifier with
    // a slash in it, such as "a/b", falls back to the default identifier.
    if (file.empty() || file.find('/', Paths::preferences().size() + 1) != std::string::npos)
      file = Paths::preferences() + "/" + Bundle::kDefaultIdentifier + ".plist";
    gStandard = std::make_unique<UserDefaults>(file);
  }
  return *gStandard;
}

// References handed out earlier by standard() dangle after this and must be fetched again.
void UserDefaults::resetStandardForTest() {
  std::lock_guard<std::mutex> lock(gStandardMutex);
  gStandard.reset();
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

void UserDefaults::loadLocked() const {
  if (loaded_) return;
  // Set before reading, so a missing or unreadable file is tried once and then counts as empty.
  loaded_ = true;
  if (auto v = PropertyList::readFile(path_); v && v->dictionary()) stored_ = *v->dictionary();
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& e : defaults) registered_.set(e.first, e.second);
}

Value UserDefaults::object(std::string_view key) const {
  std::lock_guard<std::mutex> lock(m_);
  loadLocked();
  if (const Value* v = stored_.find(key)) return *v;
  if (const Value* v = registered_.find(key)) return *v;
  return Value();
}

std::string UserDefaults::string(std::string_view key) const {
  const Value v = object(key);
  return (v.isString() || v.isNumber()) ? v.stringValue() : std::string();
}

int64_t UserDefaults::integer(std::string_view key) const { return object(key).integerValue(); }

double UserDefaults::real(std::string_view key) const { return object(key).doubleValue(); }

bool UserDefaults::boolean(std::string_view key) const {
  const Value v = object(key);
  if (const std::string* s = v.string()) {
    // Whole words only: "Y" gives false here although Value::boolValue() takes it as true. "2
    // items" is true through its leading number.
    if (equalsIgnoringCase(*s, "yes") || equalsIgnoringCase(*s, "true")) return true;
    return v.integerValue() != 0;
  }
  return v.boolValue();
}

bool UserDefaults::set(std::string_view key, Value value) {
  // A value the file cannot hold (a null inside a container) is refused, not kept pending.
  if (!value.isNull() && !PropertyList::toXml(value)) return false;
  std::lock_guard<std::mutex> lock(m_);
  loadLocked();
  const Value* old = stored_.find(key);
  if (value.isNull()) {
    if (!old) return dirty_ ? writeLocked() : true;
    stored_.remove(key);
  } else {
    // Equality includes the type, so replacing the bool true with the integer 1 counts as a change
    // and is written.
    if (old && *old == value) return dirty_ ? writeLocked() : true;
    stored_.set(std::string(key), std::move(value));
  }
  dirty_ = true;
  return writeLocked();
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(m_);
  return dirty_ ? writeLocked() : true;
}

bool UserDefaults::writeLocked() {
  const size_t slash = path_.rfind('/');
  if (slash != std::string::npos) Paths::createFolder(path_.substr(0, slash));
  // Failure leaves dirty_ set, which is what makes later calls try the write again.
  if (PropertyList::writeFile(path_, Value(stored_))) dirty_ = false;
  return !dirty_;
}

Dictionary UserDefaults::stored() const {
  std::lock_guard<std::mutex> lock(m_);
  loadLocked();
  return stored_;
}

}  // namespace ui
