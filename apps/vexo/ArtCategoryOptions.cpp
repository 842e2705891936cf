/*
 * Builds the nested dictionary of filter titles and writes it out as a property list. Titles
 * become numbered rows, rows are stacked under a category's name, and the finished list goes to
 * the property-list writer, so order rests on the numbered keys alone. The list is built afresh on
 * each call.
 */
#include "ArtCategoryOptions.h"

#include <cstdio>
#include <initializer_list>

#include "ui/PropertyList.h"

namespace vexo::art {

namespace {

ui::Value row(std::initializer_list<const char*> titles) {
  ui::Dictionary d;
  int i = 0;
  // Ten titles, "item 0" to "item 9", is the longest row here. As text "item 10" sorts before
  // "item 2", so key order matches title order only up to ten.
  for (const char* t : titles) d.set("item " + std::to_string(i++), ui::Value(std::string(t)));
  return ui::Value(std::move(d));
}

// Rows are read in key order, and the writer sorts keys: "row 0" < "row 1" < "row 2".
ui::Value rows(std::initializer_list<ui::Value> list) {
  ui::Dictionary d;
  int i = 0;
  for (const ui::Value& r : list) d.set("row " + std::to_string(i++), r);
  return ui::Value(std::move(d));
}

ui::Value years() { return row({"全部", "2013", "2012", "2011", "2010", "2009", "2008", "2007", "2006", "其它"}); }

}  // namespace

ui::Value categoryOptionList() {
  // Shared by 电影, 电视剧 and 科教, so an edit here changes all three.
  const ui::Value areas = row({"全部", "内地", "香港", "台湾", "美国", "韩国", "日本", "欧洲", "其它"});
  ui::Dictionary list;
  list.set("电影", rows({row({"全部", "动作", "喜剧", "爱情", "科幻", "恐怖", "剧情", "战争", "动画", "纪录"}), areas,
                         years()}));
  list.set("电视剧", rows({row({"全部", "言情", "古装", "武侠", "警匪", "家庭", "都市", "历史", "偶像", "军旅"}), areas,
                           years()}));
  list.set("动漫", rows({row({"全部", "热血", "搞笑", "冒险", "少女", "益智", "亲子", "科幻", "机战"}),
                         row({"全部", "内地", "日本", "美国", "韩国", "欧洲", "其它"}), years()}));
  // 综艺 has no kind row: its first row is the area.
  list.set("综艺", rows({row({"全部", "内地", "港台", "韩国", "日本", "欧美", "其它"}), years()}));
  list.set("科教", rows({row({"全部", "自然", "历史", "科技", "人文", "军事", "健康", "探索"}), areas, years()}));
  return ui::Value(std::move(list));
}

bool writeCategoryOptionList(const std::string& folder) {
  const std::string path = folder + "/selected-category-list.plist";
  if (ui::PropertyList::writeFile(path, categoryOptionList())) return true;
  std::fprintf(stderr, "vexo-draw-resources: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace vexo::art
