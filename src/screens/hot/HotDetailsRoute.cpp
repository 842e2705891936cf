/*
 * Checks a film id, then announces the request by notification and, when there is a navigation
 * controller, opens the screen on it. The notification goes out first and does not depend on nav.
 */
#include "screens/hot/HotDetailsRoute.h"

#include <cstdio>

#include "app/data/AppFolders.h"
#include "port/PortLog.h"
#include "screens/category/CategoryContentViewController.h"
#include "screens/details/DetailsEntry.h"
#include "ui/NotificationCenter.h"
#include "ui/Value.h"
#include "ui/view/NavigationController.h"

namespace screens::hot {

bool isOpenableFilmId(const std::string& id) {
  if (!app::AppFolders::isSafeFilmId(id)) return false;
  // Refuses ids made of zeros alone: "000" fails, while "0070" passes because of its 7.
  return id.find_first_not_of('0') != std::string::npos;
}

bool openDetailsFromHot(ui::NavigationController* nav, const std::string& id, const DetailsOpening& opening) {
  if (!isOpenableFilmId(id)) {
    port::Logf(port::kLogInfo, "木有加载完成\n");
    return false;
  }
  ui::Dictionary info;
  info.set("filmId", id);
  info.set("listTitle", opening.naviTitle);
  ui::NotificationCenter::defaultCenter().post(kOpenDetailsRequest, nullptr, ui::Value(std::move(info)));
  // With a null nav the request is still posted and the answer is still true, so true means the id
  // was accepted.
  if (nav) openDetails(nav, id, DetailsOrigin::HotStrip, opening);
  return true;
}

void openCategoryFromHot(ui::NavigationController* nav, const std::string& name, bool useDivideBtn) {
  ui::Dictionary info;
  info.set("category", name);
  info.set("useDivideBtn", useDivideBtn);
  ui::NotificationCenter::defaultCenter().post(kOpenCategoryRequest, nullptr, ui::Value(std::move(info)));
  if (!nav) return;
  auto page = std::make_shared<category::CategoryContentViewController>(useDivideBtn);
  // The one name serves as both the page's title and the category it asks for.
  page->setNaviTitle(name);
  page->setCategoryNameStr(name);
  nav->pushViewController(page, true);
}

}  // namespace screens::hot
