/*
 * Supplies the rules behind a category page: the category entries, the search address of a query,
 * the paging counters, and the option rows with the query values they stand for. Paging carries
 * state between calls, so order matters: resetForQuery opens a query, takeTotal accepts its total,
 * startLoadMore reserves a batch, and undoLoadMore gives that batch back. A film id is checked
 * here before the details screen is asked for.
 */
#include "screens/category/CategoryModel.h"

#include <algorithm>
#include <cctype>

#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/feeds/CatalogueFeedReader.h"
#include "app/feeds/FeedCache.h"
#include "app/toolbox/UrlCoding.h"
#include "screens/details/DetailsEntry.h"
#include "ui/Bundle.h"
#include "ui/NotificationCenter.h"
#include "ui/PropertyList.h"

namespace screens::category {

std::vector<CategoryEntry> CategoryList::parse(const ui::Data& body) {
  std::vector<CategoryEntry> out;
  for (const ui::Dictionary& d : app::CatalogueFeedReader::parserVideoItemWithXML(body)) {
    // A missing field leaves its string empty; the entry is still kept.
    CategoryEntry e;
    if (const ui::Value* v = d.find("name")) e.name = v->stringValue();
    if (const ui::Value* v = d.find("img")) e.img = v->stringValue();
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<CategoryEntry> CategoryList::builtIn() {
  std::vector<CategoryEntry> out;
  for (const char* n : {"电视剧", "电影", "动漫", "综艺", "科教", "其他"})
    out.push_back({std::string(n), std::string()});
  return out;
}

std::string CategoryList::cachePath() {
  return app::AppFolders::cachePath() + "/" + app::AppFolders::kCacheXMLDir + "/" + kCacheName;
}

std::string CategoryList::feedURL() { return app::AppSettings::url(app::AppSettings::catalogueHost(), kFeedPath); }

std::string CategoryQuery::url() const {
  using app::UrlCoding;
  // The option contents go in as they are because optionValue has already encoded them; encoding
  // twice would turn each "%" into "%25". The title arrives raw and is encoded here.
  std::string path = "/search?q=&cl=4&ie=UTF-8&tp=" + UrlCoding::urlEncode(naviTitle) + "&stp=" + optionKindContent +
                     "&ar=" + optionZoneContent + "&ft=" + optionTimeContent + "&sb=" + std::to_string(sortInt) +
                     "&la=&year=&ps=" + std::to_string(kPageSize) + "&np=" + std::to_string(videoItemPageNum) +
                     "&fm=off&st=1&dev=ios&dver=" + UrlCoding::urlEncode(ui::Bundle::main().shortVersion());
  return app::AppSettings::url(app::AppSettings::searchHost(), path);
}

// The first reply of a query fixes the total; later ones return early, so they cannot restore a
// remainder that load-more has already used up. A missing or negative total counts as 0.
void CategoryPaging::takeTotal(std::optional<int> announced) {
  if (isPassToUI) return;
  isPassToUI = true;
  categoryVideoItemTotal = std::max(0, announced.value_or(0));
  // The first page is taken off here: with pages of 15, a total of 40 leaves 25, and a total of 15
  // or less leaves 0.
  categoryRemainInt =
      categoryVideoItemTotal >= CategoryQuery::kPageSize ? categoryVideoItemTotal - CategoryQuery::kPageSize : 0;
}

void CategoryPaging::resetForQuery() {
  videoItemPageNum = 1;
  categoryVideoItemTotal = categoryRemainInt = videoNeedLoadNum = videoItemNumOnScrollView = 0;
  // Reopens takeTotal; otherwise the new query's total would be ignored and the remainder would
  // stay 0.
  isPassToUI = false;
}

std::optional<CategoryPaging::Step> CategoryPaging::startLoadMore() {
  // Captured before any counter moves, so undoLoadMore can restore them. With 25 remaining on page
  // 1, the first step is page 2 with 15 tiles, the next page 3 with 10.
  const Step s{videoItemPageNum + 1, std::min(categoryRemainInt, CategoryQuery::kPageSize), categoryRemainInt,
               videoItemNumOnScrollView};
  if (categoryRemainInt > 0) videoItemPageNum = s.page;
  videoNeedLoadNum = std::max(0, s.count);
  categoryRemainInt = std::max(0, categoryRemainInt - videoNeedLoadNum);
  if (categoryRemainInt == 0) videoItemNumOnScrollView += CategoryQuery::kPageSize;
  if (videoNeedLoadNum == 0) return std::nullopt;
  return s;
}

void CategoryPaging::undoLoadMore(const Step& step) {
  // Stepping back one page is exact because a step is returned only when tiles remained, and then
  // the page had advanced.
  videoItemPageNum = step.page - 1;
  categoryRemainInt = step.remainBefore;
  videoItemNumOnScrollView = step.baseBefore;
  videoNeedLoadNum = 0;
}

int sortCodeForTag(int tag) {
  switch (tag) {
    case 0: return 2;  // 热门
    case 1: return 1;  // 更新
    case 2: return 3;  // 评分
  }
  return 2;
}

std::string sortLabelForTag(int tag) {
  switch (tag) {
    case 0: return "热门";
    case 1: return "更新";
    case 2: return "评分";
  }
  return "";
}

ui::Value optionDicFor(const ui::Value& list, const std::string& category) {
  const ui::Dictionary* all = list.dictionary();
  const ui::Value* cat = all ? all->find(category) : nullptr;
  return cat && cat->dictionary() ? *cat : ui::Value();
}

// A missing, unreadable or unparsable list gives a null value, which optionRows turns into no
// rows.
ui::Value optionDicFromBundle(const std::string& category) {
  const std::string path = ui::Bundle::main().pathForResource("selected-category-list", "plist");
  if (path.empty()) return {};
  auto bytes = app::FeedCache::read(path);
  if (!bytes) return {};
  auto list = ui::PropertyList::parse(*bytes);
  return list ? optionDicFor(*list, category) : ui::Value();
}

std::vector<std::vector<std::string>> optionRows(const ui::Value& optionDic) {
  std::vector<std::vector<std::string>> rows;
  const ui::Dictionary* rowDic = optionDic.dictionary();
  if (!rowDic) return rows;
  for (const auto& [key, value] : *rowDic) {
    (void)key;
    std::vector<std::string> titles;
    if (const ui::Dictionary* items = value.dictionary()) {
      for (size_t i = 0; i < items->size(); ++i) {
        const ui::Value* t = items->find("item " + std::to_string(i));
        // Titles are numbered from "item 0", and the first gap or non-string ends the row.
        if (!t || !t->isString()) break;
        titles.push_back(*t->string());
      }
    }
    // Pushed even when empty, so later rows keep their index.
    rows.push_back(std::move(titles));
  }
  return rows;
}

int optionField(const std::string& category, int row) {
  // For 综艺 the rows start at field 1: row 0 maps to 1, row 1 to 2, and row 2 falls outside and
  // gives -1.
  const int field = category == "综艺" ? row + 1 : row;
  return field >= 0 && field <= 2 ? field : -1;
}

std::string optionValue(int field, const std::string& title) {
  if (title == "全部") return "";
  if (field == 2 && title == "其它") return "";
  return app::UrlCoding::urlEncode(title);
}

bool isFilmId(const std::string& id) {
  // Eighteen digits at most, so the number always fits a signed 64-bit integer.
  return !id.empty() && id.size() <= 18 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool openDetailsFromCategory(ui::NavigationController* nav, const std::string& id, const DetailsOpening& opening) {
  if (!isFilmId(id)) return false;
  ui::Dictionary info;
  info.set(kOpenDetailsIdKey, id);
  info.set(kOpenDetailsTitleKey, opening.naviTitle);
  ui::NotificationCenter::defaultCenter().post(kOpenDetailsRequestNotification, nav, ui::Value(std::move(info)));
  // Without a navigation controller the request is still posted and the result is still true: true
  // means the id was accepted, not that a screen opened.
  if (nav) openDetails(nav, id, DetailsOrigin::CategoryPage, opening);
  return true;
}

}  // namespace screens::category
