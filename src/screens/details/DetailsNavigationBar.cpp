// The details screen's navigation bar: the title picture of the list the screen was opened
// from, the back button, and for programmes with comments the comment button.
#include <utility>

#include "app/Utility.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "screens/details/CommentViewController.h"
#include "screens/details/DetailsViewController.h"
#include "ui/view/NavigationController.h"

namespace screens {

namespace {

std::shared_ptr<ui::Button> barButton(const char* normal, const char* lit, const std::string& id,
                                      std::function<void()> action) {
  const ui::Image image = ui::Image::fromBundle(normal, "png");
  auto button = ui::View::make<ui::Button>(ui::Rect(0, 0, image.size().width, image.size().height));
  button->setBackgroundImage(image.stretchable(7, 0), ui::ControlStateNormal);
  button->setBackgroundImage(ui::Image::fromBundle(lit, "png").stretchable(7, 0), ui::ControlStateHighlighted);
  button->setIdentifier(id);
  button->addAction(ui::ControlEventTouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  return button;
}

}  // namespace

std::string DetailsViewController::titleImageName(const std::string& naviTitle) {
  static const std::pair<const char*, const char*> kTitles[] = {
      {"维索影视", "vexo-movie-title"},
      {"热播电影", "hot-film-title"},
      {"同步剧场", "hot-drama-title"},
      {"精彩动漫", "hot-comic-title"},
      {"热播综艺", "hot-variety-title"},
      {"新闻资讯", "hot-news-title"},
      {"电影", "film-title"},
      {"电视剧", "TV-title"},
      {"动漫", "comic-title"},
      {"综艺", "variety-title"},
      {"科教", "education-title"},
      {"其他", "other-title"},
      {"历史", "history-title"},
      {"收藏", "collection-title"},
      {"搜索结果", "find-title"},
  };
  for (const auto& [title, image] : kTitles)
    if (naviTitle == title) return image;
  return "";
}

std::string DetailsViewController::commentLinkFor(const std::string& filmId) {
  if (!app::AppFolders::isSafeFilmId(filmId)) return "";
  // Worked on the digits, as the detail feed's address is, so no id length can overflow.
  const size_t first = filmId.find_first_not_of('0');
  const std::string id = first == std::string::npos ? "0" : filmId.substr(first);
  const std::string thousands = id.size() > 3 ? id.substr(0, id.size() - 3) : "0";
  return app::AppSettings::url(app::AppSettings::userHost(), "/common/minirev/" + thousands + "/" + id + "_1.js");
}

void DetailsViewController::initLogo() {
  const std::string name = titleImageName(naviTitle);
  const ui::Image image = name.empty() ? ui::Image() : ui::Image::fromBundle(name, "png");
  // Shown at half the picture's size, 5 points below the bar's top.
  logoImageView = ui::View::make<ui::ImageView>(ui::Rect(0, 5, image.size().width / 2, image.size().height / 2));
  logoImageView->setImage(image);
  logoImageView->setIdentifier("details.navTitle");
  navigationItem().setTitleView(logoImageView);
}

void DetailsViewController::addBackBarbuttonItem() {
  auto weak = weakSelf();
  auto button = barButton("back", "backLight", "details.back", [weak] {
    if (auto self = weak.lock()) self->backAction();
  });
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withCustomView(button));
}

void DetailsViewController::addCommentPushBarbuttonItem() {
  auto weak = weakSelf();
  commentButton_ = barButton("comment", "commentLight", "details.comment", [weak] {
    if (auto self = weak.lock()) self->commentPush();
  });
  navigationItem().setRightBarButtonItem(ui::BarButtonItem::withCustomView(commentButton_));
}

void DetailsViewController::backAction() {
  stopMarquees();
  if (auto* nav = navigationController()) nav->popViewController(true);
}

void DetailsViewController::commentPush() {
  auto* nav = navigationController();
  const std::string link = commentLinkFor(detailsID);
  if (!nav || link.empty()) return;
  // Only the screen on top opens the comments (a second swipe while the list slides in does not
  // push another).
  if (nav->topViewController() != this) return;
  auto comments = std::make_shared<CommentViewController>();
  comments->commentLink = link;
  comments->videoID = detailsID;
  nav->pushViewController(comments, true);
  app::Utility::mobLogEvent("DetailComment", videoName);
}

}  // namespace screens
