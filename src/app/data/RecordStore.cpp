/*
 * Reads and rewrites a dictionary of records kept in one property-list file. Most writers pass a
 * small function to update, which locks the path, loads the file, lets the function edit the
 * records in memory, then writes or deletes the file. removeAll and hasData take the same lock
 * themselves, while the plain readers take none and work on their own loaded dictionary. The mutex
 * is not recursive, so a change function must not call a locking method for the same path.
 */
#include "app/data/RecordStore.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "app/toolbox/DateCompare.h"
#include "app/data/RecordKeys.h"
#include "ui/Paths.h"
#include "ui/PropertyList.h"

namespace fs = std::filesystem;

namespace app {

namespace {

// One lock per store file for the process: a read-modify-write is never interleaved with
// another one on the same file.
std::mutex& lockFor(const std::string& path) {
  // mapMutex guards only the map lookup. Entries are never erased, so the returned reference stays
  // valid after it is released. The key is the path text, so callers must spell a file's path the
  // same way to share its lock.
  static std::mutex mapMutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> g(mapMutex);
  auto& m = locks[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

ui::Dictionary load(const std::string& path, RecordStore::State* state) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present and is then
  // reported as Damaged when it cannot be read, not as Missing.
  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (state) *state = RecordStore::State::Missing;
    return {};
  }
  auto v = ui::PropertyList::readFile(path);
  if (!v || !v->dictionary()) {
    if (state) *state = RecordStore::State::Damaged;
    return {};
  }
  if (state) *state = RecordStore::State::Ok;
  return std::move(*v->dictionary());
}

RecordStore inDocuments(const char* file) { return RecordStore(ui::Paths::documents() + "/" + file); }

}  // namespace

RecordStore RecordStore::history() { return inDocuments(kHistoryStoreFile); }
RecordStore RecordStore::downloads() { return inDocuments(kDownloadStoreFile); }
RecordStore RecordStore::collection() { return inDocuments(kCollectionStoreFile); }

ui::Dictionary RecordStore::read(State* state) const { return load(path_, state); }

// Tests only for a directory entry, so a damaged or empty store also answers true; hasData looks
// at the contents.
bool RecordStore::exists() const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path_, ec));
}

ui::Value RecordStore::record(const std::string& id) const {
  const ui::Dictionary all = read();
  const ui::Value* v = all.find(id);
  return v ? *v : ui::Value();
}

// Takes no lock; update and hasData call it while holding the path's lock. On POSIX the rename
// replaces an earlier ".damaged" file.
bool RecordStore::moveAsideDamaged() const {
  std::error_code ec;
  fs::rename(path_, path_ + ".damaged", ec);
  if (ec) {
    std::fprintf(stderr, "app: cannot move the damaged store %s aside: %s\n", path_.c_str(), ec.message().c_str());
    return false;
  }
  std::fprintf(stderr, "app: damaged store %s kept as %s.damaged\n", path_.c_str(), path_.c_str());
  return true;
}

bool RecordStore::update(const std::function<bool(ui::Dictionary&)>& change, bool createIfMissing) {
  std::lock_guard<std::mutex> g(lockFor(path_));
  State state;
  ui::Dictionary records = load(path_, &state);
  // Returns before change runs, so a caller that needs to know whether its function ran must
  // record that itself.
  if (state == State::Missing && !createIfMissing) return true;
  if (!change(records)) return true;
  // The move waits until change has asked for a write, so a change that answers false leaves the
  // damaged file in place. If the move fails, nothing is written over the original.
  if (state == State::Damaged && !moveAsideDamaged()) return false;
  if (records.empty()) {
    std::error_code ec;
    // Removing a file that is already absent sets no error, so this also succeeds after a damaged
    // file was moved aside or when no file existed.
    fs::remove(path_, ec);
    return !ec;
  }
  return ui::PropertyList::writeFile(path_, ui::Value(std::move(records)));
}

bool RecordStore::addOrRefreshDate(const std::string& id, const ui::Dictionary& record) {
  return update([&](ui::Dictionary& all) {
    ui::Value* old = all.find(id);
    if (old && old->dictionary()) {
      const ui::Value* date = record.find(kDetailsVideoDate);
      // Without a new date there is nothing to refresh; the old record stays as it is and the call
      // still answers true.
      if (!date) return false;
      old->dictionary()->set(kDetailsVideoDate, *date);
    } else {
      all.set(id, record);
    }
    return true;
  });
}

bool RecordStore::replaceRecord(const std::string& id, const ui::Dictionary& record, bool createIfMissing) {
  return update(
      [&](ui::Dictionary& all) {
        all.set(id, record);
        return true;
      },
      createIfMissing);
}

bool RecordStore::addIfAbsent(const std::string& id, const ui::Dictionary& record) {
  bool added = false;
  const bool ok = update([&](ui::Dictionary& all) {
    if (all.contains(id)) return false;
    all.set(id, record);
    added = true;
    return true;
  });
  // update answers true when the id was already there, so added is needed to tell a real insertion
  // from a refusal.
  return ok && added;
}

bool RecordStore::setValue(const std::string& id, const std::string& key, ui::Value value) {
  return update(
      [&](ui::Dictionary& all) {
        ui::Value* r = all.find(id);
        if (!r || !r->dictionary()) return false;
        // Moving out of the captured value is fine because update calls the function at most once.
        r->dictionary()->set(key, std::move(value));
        return true;
      },
      false);
}

bool RecordStore::removeRecords(const std::vector<std::string>& ids) {
  return update(
      [&](ui::Dictionary& all) {
        bool changed = false;
        // remove stands on the left so that it runs for each id. With changed first, removing "a"
        // from {"a", "b"} would short-circuit and leave "b" in the store.
        for (const auto& id : ids) changed = all.remove(id) || changed;
        return changed;
      },
      false);
}

bool RecordStore::removeAll() {
  std::lock_guard<std::mutex> g(lockFor(path_));
  std::error_code ec;
  fs::remove(path_, ec);
  return !ec;
}

std::vector<std::string> RecordStore::idsByDateNewestFirst() const {
  const ui::Dictionary all = read();
  std::vector<std::pair<std::string, const ui::Date*>> items;
  for (const auto& [id, r] : all) items.emplace_back(id, r[kDetailsVideoDate].date());
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    // A dated record precedes an undated one, and two undated ones compare equal, so the stable
    // sort keeps their order: A (no date), B (dated), C (no date) becomes B, A, C.
    if (!a.second || !b.second) return a.second && !b.second;
    return DateCompare::newerFirst(*a.second, *b.second);
  });
  std::vector<std::string> ids;
  for (auto& [id, d] : items) ids.push_back(id);
  return ids;
}

std::vector<std::string> RecordStore::idsByNumber() const {
  std::vector<std::string> ids = read().keys();
  // Numeric comparison puts "9" before "10", where plain text order would reverse them.
  std::stable_sort(ids.begin(), ids.end(),
                   [](const std::string& a, const std::string& b) { return ui::compareNumeric(a, b) < 0; });
  return ids;
}

bool RecordStore::hasData() {
  std::lock_guard<std::mutex> g(lockFor(path_));
  State state;
  const ui::Dictionary all = load(path_, &state);
  if (state == State::Missing) return false;
  if (state == State::Damaged) {
    // The answer is false whether or not the move succeeds, since no records could be read either
    // way.
    moveAsideDamaged();
    return false;
  }
  if (!all.empty()) return true;
  std::error_code ec;
  fs::remove(path_, ec);
  return false;
}

}  // namespace app
