// The category tab's data without views: the category list (feed, cache, built-in), the
// category query and its paging counters, the sort codes, the option values, and the one road
// from a tapped tile to the details screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "screens/details/DetailsEntry.h"
#include "ui/Value.h"

namespace ui {
class NavigationController;
}

namespace screens::category {

// Posted with {"detailsID": id, "naviTitle": list title} when a tile asks for the details
// screen; the shell opens it.
inline constexpr const char* kOpenDetailsRequestNotification = "vexoOpenDetailsRequest";
inline constexpr const char* kOpenDetailsIdKey = "detailsID";
inline constexpr const char* kOpenDetailsTitleKey = "naviTitle";

// One row of the category list: either value may be missing from the feed.
struct CategoryEntry {
  std::optional<std::string> name;
  std::optional<std::string> img;  // absolute icon URL
};

class CategoryList {
 public:
  static constexpr const char* kFeedPath = "/videoCategory.xml";
  static constexpr const char* kCacheName = "videoCategory.xml";

  // One entry per "vx_data" element in document order; malformed data gives none.
  static std::vector<CategoryEntry> parse(const ui::Data& body);
  // The six categories shown with neither network nor cache (no icons).
  static std::vector<CategoryEntry> builtIn();
  // Caches/CacheXMLDir/videoCategory.xml
  static std::string cachePath();
  static std::string feedURL();
};

// What one category query sends, under the page's own names.
struct CategoryQuery {
  static constexpr int kPageSize = 15;

  std::string naviTitle;  // sent as "tp", encoded here
  // "stp", "ar", "ft": already encoded (empty: all)
  std::string optionKindContent, optionZoneContent, optionTimeContent;
  int sortInt = 2;           // "sb"
  int videoItemPageNum = 1;  // "np"

  // "http://<search host>/search?q=&cl=4&ie=UTF-8&tp=..&stp=..&ar=..&ft=..&sb=..&la=&year=
  // &ps=15&np=..&fm=off&st=1&dev=ios&dver=<version>"; empty when the host setting is unusable.
  std::string url() const;
};

// The paged grid's counters, under the page's own names (the page is one of these).
struct CategoryPaging {
  int videoItemPageNum = 1;          // page number of the last request ("np")
  int categoryVideoItemTotal = 0;    // announced by the first reply of a query
  int categoryRemainInt = 0;         // results not yet asked for
  int videoNeedLoadNum = 0;          // tiles of the batch being loaded
  int videoItemNumOnScrollView = 0;  // key base of the batch in hand (castDic)
  bool isPassToUI = false;           // the query's total has been taken

  // Takes a query's total once: remain = total - 15, or 0 below 15 (a missing total is 0).
  void takeTotal(std::optional<int> announced);
  // Resets for page 1 of a new query.
  void resetForQuery();

  // What one load-more asks for, and what it changed.
  struct Step {
    int page;
    int count;
    int remainBefore;
    int baseBefore;
  };
  // Moves the counters on for one load-more. With nothing remaining it asks for nothing
  // (nullopt); the key base still moves on, so a later refresh finds no batch in hand.
  std::optional<Step> startLoadMore();
  // A load-more failed: the counters go back to what they were, so the next pull asks for the
  // same page again.
  void undoLoadMore(const Step& step);
};

// The sort bar: button tag to the code sent as "sb" (更新 1, 热门 2, 评分 3) and its label.
int sortCodeForTag(int tag);
std::string sortLabelForTag(int tag);

// The option panel's row dictionary of a category in the bundle's "selected-category-list"
// (null when the list has no entry for it), and the rows of such a dictionary: each row's
// titles in "item N" order, the rows in the dictionary's key order.
ui::Value optionDicFor(const ui::Value& list, const std::string& category);
ui::Value optionDicFromBundle(const std::string& category);
std::vector<std::vector<std::string>> optionRows(const ui::Value& optionDic);
// Which query field a panel row sets for a category: 0 kind, 1 area, 2 year (综艺 starts at
// area), -1 none.
int optionField(const std::string& category, int row);
// The value sent for a picked title: "" for "全部" (and for "其它" in the year row), else the
// title percent-encoded.
std::string optionValue(int field, const std::string& title);

// Film ids are decimal digits only (1 to 18 of them).
bool isFilmId(const std::string& id);
// The one road from the category tab to the details screen: refuses an id that is not a film
// id (answers false), else posts kOpenDetailsRequestNotification with the id and the list's
// title (opening.naviTitle) and pushes the film's details screen with what the tile knew on nav.
bool openDetailsFromCategory(ui::NavigationController* nav, const std::string& id, const DetailsOpening& opening);

}  // namespace screens::category
