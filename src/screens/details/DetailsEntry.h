// The one way into the details screen: every browse screen, history row and favourite opens a
// film by its id and the list it came from.
#pragma once

#include <memory>
#include <string>

#include "ui/Value.h"
#include "ui/view/Image.h"
#include "ui/view/NavigationController.h"

namespace screens {

class DetailsViewController;

// The lists a details screen is opened from; each gives the screen its title.
enum class DetailsOrigin {
  CategoryPage,     // a category page's poster tile
  HotStrip,         // a hot strip's poster
  HotBanner,        // the hot tab's banner
  SearchResults,    // a search result row
  History,          // the my-videos history list
  Favourites,       // the my-videos favourites list
  Recommendations,  // the recommendations pane of an open details screen
  Script,           // a script run
};

// What an opener knows besides the id; all optional.
struct DetailsOpening {
  std::string naviTitle = {};  // empty: the origin's own title
  float grade = 0;
  std::string imageLink = {};  // poster URL
  std::string name = {};
  ui::Image poster = {};  // shown at once when set
  bool isCollection = false;
};

// A grade text of a feed or a record as the screen takes it: its float value, 0 for a text that
// is no finite number.
float gradeOf(const ui::Value& grade);

// What a tapped poster's notification carries for the screen (a category page's tile, a hot
// strip's poster): the grade "detailsVideoGrade", the poster link "categoryVideoLinkKey" and the
// poster picture "categoryVideoImageKey"; titled naviTitle.
DetailsOpening openingFromTile(const ui::Value& userInfo, const std::string& naviTitle);

// The title an origin gives the screen: "维索影视" (banner), "搜索结果", "历史", "收藏"; the
// category and hot strip openers pass their category's name themselves.
std::string detailsTitleFor(DetailsOrigin origin);

// Builds the details screen of filmId and pushes it on nav, animated. Refuses (nullptr, nothing
// pushed) an id that is not all digits, and a missing navigation controller.
std::shared_ptr<DetailsViewController> openDetails(ui::NavigationController* nav, const std::string& filmId,
                                                   DetailsOrigin origin, const DetailsOpening& opening = {});

}  // namespace screens
