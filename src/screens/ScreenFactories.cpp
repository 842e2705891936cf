/*
 * Pairs screen names with functions that build the screens and hands the pairs to the view
 * controller registry. Building the table constructs no screen, since each factory is a lambda run
 * later. The settings and account areas then add their screens through calls of their own.
 */
#include "screens/ScreenFactories.h"

#include "screens/account/AccountScreens.h"
#include "screens/category/CategoryTableViewController.h"
#include "screens/details/DetailsViewController.h"
#include "screens/hot/TheHotTBViewController.h"
#include "screens/myvideos/DownLoadViewController.h"
#include "screens/myvideos/MyVideoViewController.h"
#include "screens/search/FindViewController.h"
#include "screens/settings/SettingsScreens.h"

namespace screens {

std::vector<ScreenFactories::Entry> ScreenFactories::entries() {
  // One line per screen name; every tab's root is here.
  return {
      {screens::DetailsViewController::kScreenName, [] { return std::make_shared<DetailsViewController>(true); }},
      {"CategoryTableViewController", [] { return std::make_shared<category::CategoryTableViewController>(); }},
      {"TheHotTBViewController", [] { return std::make_shared<hot::TheHotTBViewController>(); }},
      {"FindViewController", [] { return std::make_shared<search::FindViewController>(); }},
      {myvideos::DownLoadViewController::kName, [] { return std::make_shared<myvideos::DownLoadViewController>(); }},
      {myvideos::MyVideoViewController::kName, [] { return std::make_shared<myvideos::MyVideoViewController>(); }},
  };
}

int ScreenFactories::registerAll() {
  int count = 0;
  for (Entry& e : entries()) {
    // An entry without a name or with an empty factory is skipped and not counted.
    if (!e.name || !e.factory) continue;
    // entries() returns a fresh vector, so moving the factory out does not affect a later call.
    ui::ViewController::registerFactory(e.name, std::move(e.factory));
    ++count;
  }
  // Areas with several screens register their own.
  registerSettingsScreens();
  registerAccountScreens();
  // Table entries alone count: six usable ones give 6, whatever the two area calls added.
  return count;
}

}  // namespace screens
