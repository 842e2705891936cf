/*
 * Answers playback, download and favourite questions from three keyed stores without writing to
 * any of them. A lookup by id takes a dictionary from the matching store, picks the record and
 * interprets one of its loosely typed fields, so a missing record or wrong type ends in a neutral
 * answer such as 0, false or nullopt. Nothing is kept between calls, so two successive questions
 * may see different store contents. The remaining functions are pure conversions, and the position
 * and percent texts they produce are in the form the lookups here parse back.
 */
#include "app/data/RecordQueries.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/toolbox/StringOps.h"

namespace app {

namespace {

// The result can refer into the store, so callers keep the dictionary in a named local; passing a
// temporary would leave the reference dangling.
const ui::Value& recordIn(const ui::Dictionary& store, const std::string& id) { return store[id]; }

// Percent values are texts or numbers; anything else reads as 0.
double percentOf(const ui::Value& v) { return (v.isString() || v.isNumber()) ? v.doubleValue() : 0.0; }

}  // namespace

// Fields fill from the hours down: "1:2:3" gives 3600 + 120 + 3 = 3723, while "5:30" means five
// hours and thirty minutes.
int RecordQueries::secondsFromPlayTime(std::string_view text) {
  if (text == kPlayTimeTail) return 0;
  const size_t c1 = text.find(':');
  const std::string_view h = text.substr(0, c1);
  const std::string_view rest = c1 == std::string_view::npos ? std::string_view() : text.substr(c1 + 1);
  const size_t c2 = rest.find(':');
  const std::string_view m = rest.substr(0, c2);
  const std::string_view s = c2 == std::string_view::npos ? std::string_view() : rest.substr(c2 + 1);
  // Each field is a 64-bit leading number; the sum is done in long double so hostile fields
  // cannot overflow before the clamp.
  const long double total = static_cast<long double>(ui::leadingInteger(h)) * 3600 +
                            static_cast<long double>(ui::leadingInteger(m)) * 60 +
                            static_cast<long double>(ui::leadingInteger(s));
  if (!(total > 0)) return 0;
  // The clamp must precede the cast, because converting an out-of-range floating value to int is
  // undefined.
  if (total >= INT_MAX) return INT_MAX;
  return static_cast<int>(total);
}

// Inverse of secondsFromPlayTime for positions in the int range: 3725 becomes "1:2:5". Negative
// input is stored as the start.
std::string RecordQueries::playTimeText(long seconds) {
  if (seconds < 0) seconds = 0;
  return format("%ld:%ld:%ld", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

int RecordQueries::timeVideoPlay(const std::string& id) {
  const ui::Dictionary history = RecordStore::history().read();
  const ui::Value& t = recordIn(history, id)[kPlayTimeKey];
  return t.string() ? secondsFromPlayTime(*t.string()) : 0;
}

bool RecordQueries::isCompletePercent(const ui::Value& percent) {
  if (!percent.isString() && !percent.isNumber()) return false;
  return percent.intValue() == 100 || std::fabs(percent.doubleValue() - 100.0) < 1e-10;
}

// The download record decides first, and history is read only when it does not report completion.
// The history percent gets the tolerance test alone, without the integer comparison of
// isCompletePercent.
bool RecordQueries::downLoadStatus(const std::string& id) {
  const ui::Dictionary downloads = RecordStore::downloads().read();
  const ui::Value& d = recordIn(downloads, id);
  if (d.dictionary() && isCompletePercent(d[kDetailsVideoCompletePercent])) return true;
  const ui::Dictionary history = RecordStore::history().read();
  const ui::Value& h = recordIn(history, id);
  if (!h.dictionary()) return false;
  const ui::Value& p = h[kDetailsVideoCompletePercent];
  return (p.isString() || p.isNumber()) && std::fabs(p.doubleValue() - 100.0) < 1e-10;
}

bool RecordQueries::downLoadStatusJustFromOffLinePlist(const std::string& id) {
  const ui::Dictionary downloads = RecordStore::downloads().read();
  return recordIn(downloads, id)[kDetailsVideoIsDownLoad].intValue() != 0;
}

// Stricter than downLoadStatusJustFromOffLinePlist: a stored text "2" counts there but not here.
bool RecordQueries::isNowDownLoad(const std::string& id) {
  const ui::Dictionary downloads = RecordStore::downloads().read();
  const std::string* v = recordIn(downloads, id)[kDetailsVideoIsDownLoad].string();
  return v && *v == "1";
}

// Only the presence of the key matters; the record under it is not examined.
bool RecordQueries::isCollectionVideo(const std::string& filmId) {
  return RecordStore::collection().read().contains(filmId);
}

std::optional<std::string> RecordQueries::videoImgLink(const std::string& id) {
  const ui::Dictionary history = RecordStore::history().read();
  const ui::Value& r = recordIn(history, id);
  if (!r.dictionary()) return std::nullopt;
  const std::string* link = r[kCategoryVideoImageLink].string();
  if (!link) return std::nullopt;
  return *link;
}

float RecordQueries::offLineSpace(const ui::Dictionary& downloads) {
  float sum = 0;
  for (const auto& [id, r] : downloads) {
    const ui::Value& size = r[kDetailsVideoSize];
    const ui::Value& percent = r[kDetailsVideoCompletePercent];
    if (size.isNull() || percent.isNull()) continue;
    // A size of 200 at percent "50" adds 100. A percent that is neither text nor number adds
    // nothing.
    sum += size.floatValue() * (static_cast<float>(percentOf(percent)) / 100.0f);
  }
  return sum;
}

float RecordQueries::offLineSpace() { return offLineSpace(RecordStore::downloads().read()); }

bool RecordQueries::hasHistoryData() { return RecordStore::history().hasData(); }
bool RecordQueries::hasCollectionData() { return RecordStore::collection().hasData(); }
bool RecordQueries::hasOfflineData() { return RecordStore::downloads().hasData(); }

ui::Dictionary RecordQueries::nextVideoName(const ui::Dictionary& record, int n) {
  ui::Dictionary out;
  const std::string* name = record[kDetailsVideoName].string();
  if (!name || name->empty()) return out;
  // Only a one-digit part number can match the name's last character.
  const std::string digit = std::to_string(n);
  if (digit.size() != 1 || name->back() != digit[0]) return out;
  // The two dropped characters are the separator and the digit: "Show.3" with n = 3 becomes "Show"
  // and then "Show.4".
  out.set(kNextNameKey, format("%s.%d", dropLastCharacters(*name, 2).c_str(), n + 1));
  if (const ui::Value* img = record.find(kCategoryVideoImageLink)) out.set(kVideoImgLinkKey, *img);
  return out;
}

std::optional<ui::Dictionary> RecordQueries::nextVideoName(const std::string& id, int n) {
  const RecordStore store = RecordStore::history();
  if (!store.exists()) return std::nullopt;
  const ui::Value r = store.record(id);
  if (!r.dictionary()) return std::nullopt;
  return nextVideoName(*r.dictionary(), n);
}

std::string RecordQueries::httpPercentText(float percent, bool complete) {
  if (complete) return "100.0";
  // Written as a negated comparison so that NaN also gives "0.0".
  if (!(percent > 0)) return "0.0";
  // Truncate to one decimal so a transfer short of its last byte never reads as finished.
  const double tenths = std::floor(static_cast<double>(percent) * 10.0);
  // The cap at 999 tenths keeps an incomplete transfer reported as 100 at "99.9", so
  // isCompletePercent does not accept its text.
  return format("%.1f", std::min(tenths, 999.0) / 10.0);
}

}  // namespace app
