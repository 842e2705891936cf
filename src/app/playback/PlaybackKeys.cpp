/*
 * Builds history keys and takes them apart again. A key alone does not show where the film id
 * ends, so the digits after the last dot of the item's name give the length of the episode number.
 * That name comes from the history record; without a history file the known episode number gives
 * the length instead. Episode links come separately, from a film's cached detail feed.
 */
#include "app/playback/PlaybackKeys.h"

#include <sys/stat.h>

#include "app/data/AppFolders.h"
#include "app/feeds/CatalogueFeedReader.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/toolbox/StringOps.h"
#include "ui/AtomicFile.h"

namespace app {

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string PlaybackKeys::partKey(int videoId, int section) { return format("%d_%d", videoId, section); }

std::string PlaybackKeys::legacyPartKey(int videoId, int section) { return format("%d%d", videoId, section); }

std::string PlaybackKeys::episodeKey(const std::string& filmId, int episode) {
  return format("%s%d", filmId.c_str(), episode);
}

size_t PlaybackKeys::episodeDigits(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return 0;
  const std::string_view tail = std::string_view(name).substr(dot + 1);
  // A tail with any other character counts as no number: "Film.12" gives 2, "Mr. Bean" gives 0.
  return allDigits(tail) ? tail.size() : 0;
}

PlaybackKeys::Episode PlaybackKeys::episodeOfKey(const std::string& key, const std::optional<std::string>& name) {
  const size_t d = name ? episodeDigits(*name) : 0;
  // At least one character of film id stays before the episode number.
  if (d == 0 || d >= key.size() || !allDigits(std::string_view(key).substr(key.size() - d))) return {"1", key};
  // The name supplies only the length; the number itself is read from the key. Key "12_34" with
  // the name "Film.10" splits into "34" and "12".
  std::string film = key.substr(0, key.size() - d);
  if (film.size() > 1 && film.back() == '_') film.pop_back();
  return {key.substr(key.size() - d), film};
}

std::string PlaybackKeys::episodeName(const std::string& name, int episode) {
  if (episodeDigits(name) == 0) return name;
  return format("%s%d", name.substr(0, name.rfind('.') + 1).c_str(), episode);
}

std::string PlaybackKeys::titleOfName(const std::string& name) {
  const size_t d = episodeDigits(name);
  // The extra 1 removes the dot: "Film.12" has 7 characters and 2 digits, which leaves "Film".
  return d == 0 ? name : name.substr(0, name.size() - d - 1);
}

std::optional<std::string> PlaybackKeys::historyName(const std::string& key) {
  const ui::Value record = RecordStore::history().record(key);
  if (const std::string* name = record[kDetailsVideoName].string()) return *name;
  return std::nullopt;
}

PlaybackKeys::Episode PlaybackKeys::playingEpisode(const std::string& key, const std::string& thisVideoNum) {
  if (RecordStore::history().exists()) return episodeOfKey(key, historyName(key));
  const size_t d = thisVideoNum.size();
  // An episode number as long as the key or longer would leave no film id, so the key stays whole.
  if (d == 0 || d >= key.size()) return {thisVideoNum.empty() ? "1" : thisVideoNum, key};
  std::string film = key.substr(0, key.size() - d);
  if (film.size() > 1 && film.back() == '_') film.pop_back();
  return {thisVideoNum, film};
}

std::optional<std::vector<std::string>> PlaybackKeys::cachedEpisodeLinks(const std::string& filmId) {
  const std::string path = AppFolders::detailFeedCachePath(filmId);
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::optional<ui::Data> bytes = ui::AtomicFile::read(path);
  // The file can vanish or become unreadable after the stat, which counts as not cached.
  if (!bytes) return std::nullopt;
  const SourceLinks sources = CatalogueFeedReader::parserDetailsWithXML(*bytes);
  const auto own = sources.find(kOwnSourceName);
  return own == sources.end() ? std::vector<std::string>() : own->second;
}

}  // namespace app
