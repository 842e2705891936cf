// One record store: a property-list file in Documents holding a dictionary from record id to
// record. Every change reads the whole file, changes it in memory and replaces the file
// atomically, under a per-file lock so writers in this process never lose each other's changes.
// A file that cannot be parsed reads as an empty store and is kept aside, never overwritten.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/Value.h"

namespace app {

class RecordStore {
 public:
  enum class State { Missing, Damaged, Ok };

  static RecordStore history();     // Documents/VideoHistoryData.plist
  static RecordStore downloads();   // Documents/VideoDownloadData.plist
  static RecordStore collection();  // Documents/VideoCollectionData.plist

  explicit RecordStore(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // The records; a missing or damaged file (or one whose root is not a dictionary) gives an
  // empty dictionary. state (if given) tells which.
  ui::Dictionary read(State* state = nullptr) const;
  bool exists() const;
  // One record; a null value when the file or the record is missing.
  ui::Value record(const std::string& id) const;

  // Read-modify-write: change gets the current records (empty when the file is missing or
  // damaged) and answers whether it changed them. Nothing is written when it answers false, or
  // when the file is missing and createIfMissing is false. A store left without records is
  // deleted. A damaged file is first moved aside to "<file>.damaged". True when the store now
  // holds what change made (or was left alone as asked).
  bool update(const std::function<bool(ui::Dictionary&)>& change, bool createIfMissing = true);

  // Writers' merge rules.
  // A new record, or for an existing id only its detailsVideoDate replaced by the new one's
  // (history from the details screen and the episode grid).
  bool addOrRefreshDate(const std::string& id, const ui::Dictionary& record);
  // The record replaces any record of that id.
  bool replaceRecord(const std::string& id, const ui::Dictionary& record, bool createIfMissing = true);
  // Added only when no record has that id; false when one has.
  bool addIfAbsent(const std::string& id, const ui::Dictionary& record);
  // Sets one key of an existing record; nothing happens without the file or the record.
  bool setValue(const std::string& id, const std::string& key, ui::Value value);
  bool removeRecords(const std::vector<std::string>& ids);
  bool removeAll();

  // Ids in the lists' order: the history newest first by detailsVideoDate (records without a
  // date last), the other stores by numeric comparison of the ids.
  std::vector<std::string> idsByDateNewestFirst() const;
  std::vector<std::string> idsByNumber() const;

  // YES when the file exists and holds at least one record; an existing file with none is
  // deleted (a damaged one is moved aside) and the answer is NO.
  bool hasData();

 private:
  bool moveAsideDamaged() const;
  std::string path_;
};

}  // namespace app
