/*
 * Collects what an opener knows about a film into a DetailsOpening and turns that, with the film's
 * id, into a pushed details screen. openDetails checks the id first, then fills the new screen's
 * fields before pushing it. A title the opener gave wins; detailsTitleFor is asked only when it is
 * empty.
 */
#include "screens/details/DetailsEntry.h"

#include <cmath>

#include "app/data/AppFolders.h"
#include "screens/common/VideoItemViewController.h"
#include "screens/details/DetailsViewController.h"

namespace screens {

float gradeOf(const ui::Value& grade) {
  const float g = grade.floatValue();
  // A NaN would pass both comparisons of the 0 to 5 clamp in addDetailsInfo and end up as the
  // width of the gold stars.
  return std::isfinite(g) ? g : 0;
}

DetailsOpening openingFromTile(const ui::Value& userInfo, const std::string& naviTitle) {
  DetailsOpening opening;
  opening.naviTitle = naviTitle;
  opening.grade = gradeOf(userInfo[kDetailsVideoGradeKey]);
  opening.imageLink = userInfo[kCategoryVideoLinkKey].stringValue();
  opening.poster = VideoItemViewController::posterFromUserInfo(userInfo);
  return opening;
}

std::string detailsTitleFor(DetailsOrigin origin) {
  switch (origin) {
    case DetailsOrigin::HotBanner: return "维索影视";
    case DetailsOrigin::SearchResults: return "搜索结果";
    case DetailsOrigin::History: return "历史";
    case DetailsOrigin::Favourites: return "收藏";
    default: return "";
  }
}

std::shared_ptr<DetailsViewController> openDetails(ui::NavigationController* nav, const std::string& filmId,
                                                   DetailsOrigin origin, const DetailsOpening& opening) {
  if (!nav || filmId.empty() || !app::AppFolders::isSafeFilmId(filmId)) return nullptr;
  auto details = std::make_shared<DetailsViewController>(true, opening.isCollection);
  details->detailsID = filmId;
  details->videoDetailLink = DetailsViewController::detailFeedURL(filmId);
  details->naviTitle = opening.naviTitle.empty() ? detailsTitleFor(origin) : opening.naviTitle;
  details->gradeFloat = opening.grade;
  details->videoImgLink = opening.imageLink;
  details->videoName = opening.name;
  nav->pushViewController(details, true);
  // The opener's picture is set only if the image view exists once the push has returned;
  // otherwise the poster is left to the screen's own loadPoster.
  if (opening.poster && details->detailsImageView) details->detailsImageView->setImage(opening.poster);
  return details;
}

}  // namespace screens
