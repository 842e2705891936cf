// User defaults: a property-list file of settings under Library/Preferences, with a volatile
// registration domain under it. Every change is written through at once (atomically).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "ui/Value.h"

namespace ui {

class UserDefaults {
 public:
  // "<home>/Library/Preferences/<bundle identifier>.plist".
  static UserDefaults& standard();
  // Tests: forget the standard instance (the next call reads the current home again).
  static void resetStandardForTest();

  explicit UserDefaults(std::string path);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Values answered for keys that hold nothing stored; never written to the file.
  void registerDefaults(const Dictionary& defaults);

  // The stored value, else the registered one, else null.
  Value object(std::string_view key) const;
  // Strings as they are, numbers as text; "" otherwise.
  std::string string(std::string_view key) const;
  // Numbers, and strings read for their leading number; 0 otherwise.
  int64_t integer(std::string_view key) const;
  double real(std::string_view key) const;
  // Bools and numbers (non-zero); strings "YES"/"true" (any case) or a non-zero number; else false.
  bool boolean(std::string_view key) const;

  // Stores a value (null removes the key). False when the value cannot be stored in a property
  // list (refused), or when the file could not be written (the value is kept in memory and
  // written again by the next change or synchronize()).
  bool set(std::string_view key, Value value);
  bool remove(std::string_view key) { return set(key, Value()); }
  // Writes what a failed write left pending; true when nothing is pending.
  bool synchronize();

  Dictionary stored() const;
  const std::string& path() const { return path_; }

 private:
  void loadLocked() const;
  bool writeLocked();

  std::string path_;
  mutable std::mutex m_;
  mutable bool loaded_ = false;
  mutable Dictionary stored_;
  Dictionary registered_;
  bool dirty_ = false;
};

}  // namespace ui
