// The details screen's tab bar and the panes under it: the swap on a tab's notification, the
// episodes pane (a message, or the episode grid at its height), and the grid's callbacks.
#include <algorithm>

#include "app/Utility.h"
#include "app/data/FMDBTool.h"
#include "screens/details/CateView.h"
#include "screens/details/DetailsViewController.h"
#include "ui/view/ImageView.h"
#include "ui/view/Screen.h"

namespace screens {

namespace {

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

double windowWidth() { return ui::Screen::main().bounds().size.width; }

}  // namespace

// ---- CateView.

void CateView::layoutSubviews() {
  ui::View::layoutSubviews();
  build();
}

// Runs from the first layout or from selectTab, whichever comes first, and later calls return at
// once. The flag is set before the first addSubview, so a layout pass that starts while the parts
// are being added cannot build a second set.
void CateView::build() {
  if (built_) return;
  built_ = true;
  const ui::Color background = uiColor(app::Palette::colorForViewBackground());
  setBackgroundColor(background);
  const double w = windowWidth();
  const double h = bounds().size.height;
  const ui::Image line = ui::Image::named("underLine");
  underLine = std::make_shared<ui::View>(ui::Rect{0, h - line.size().height, w, line.size().height});
  underLine->setBackgroundColor(ui::Color::patternImage(line));
  addSubview(underLine);

  const char* titles[] = {"简介", "剧集", "推荐"};
  const char* ids[] = {"details.tab.intro", "details.tab.episodes", "details.tab.recommend"};
  // The handlers live in buttons that this bar owns, so a shared pointer in them would make a
  // cycle and the bar would never be freed.
  std::weak_ptr<CateView> weak = std::static_pointer_cast<CateView>(shared_from_this());
  std::shared_ptr<ui::Button>* slots[] = {&introBtn, &episodeBtn, &recommendBtn};
  const ui::Color red = ui::Color::rgb(205.0 / 255, 0, 0, 1);
  for (int i = 0; i < 3; ++i) {
    auto b = std::make_shared<ui::Button>(ui::Rect{w * i / 3, 0, w / 3, 30});
    b->setIdentifier(ids[i]);
    b->setTitle(titles[i], ui::ControlStateNormal);
    b->setTitle(titles[i], ui::ControlStateSelected);
    b->titleLabel()->setFont(ui::Font::named("Helvetica", 14));
    b->setTitleColor(uiColor(app::Palette::colorForDetailsLabelHeader()), ui::ControlStateNormal);
    b->setTitleColor(red, ui::ControlStateSelected);
    b->setTitleColor(red, ui::ControlStateHighlighted);
    b->setBackgroundColor(background);
    b->setTag(i);
    // Episodes starts selected, in step with the controller's cateShowNum, which also starts at 1.
    // If the two differed, the first tap on the marked tab would not be seen as a repeat.
    b->setSelected(i == 1);
    b->addTarget(shared_from_this(), ui::ControlEventTouchUpInside, [weak](ui::Control& c) {
      auto self = weak.lock();
      if (auto* button = dynamic_cast<ui::Button*>(&c); self && button) self->btnSelected(*button);
    });
    addSubview(b);
    *slots[i] = b;
  }

  const ui::Image mark = ui::Image::named("underIndicator");
  // The picture itself rather than a pattern of it: a pattern's tiles start at the window's
  // corner, not the indicator's, and would cut the arrow in two.
  auto indicator = std::make_shared<ui::ImageView>(ui::Rect{0, 0, mark.size().width, mark.size().height});
  indicator->setImage(mark);
  indicator->setUserInteractionEnabled(false);
  underIndicator = indicator;
  underIndicator->setIdentifier("details.tab.indicator");
  underIndicator->setCenter({bounds().size.width / 2, h - mark.size().height / 2});
  addSubview(underIndicator);
}

// Moves the marks without telling the screen, so the pane below stays as it is. It builds first
// because the loop and the indicator line dereference parts that do not exist before the first
// layout.
void CateView::selectTab(int tag) {
  build();
  for (const auto& b : {introBtn, episodeBtn, recommendBtn}) b->setSelected(b->tag() == tag);
  const double w = bounds().size.width, h = bounds().size.height;
  // The centre of a third of the bar: with a width of 320, tags 0, 1 and 2 give x of about 53.3,
  // 160 and 266.7.
  const ui::Point centre{w / 6 + tag * w / 3, h - underIndicator->bounds().size.height / 2};
  auto indicator = underIndicator;
  ui::View::animate(kIndicatorSeconds, 0, {}, [indicator, centre] { indicator->setCenter(centre); });
}

// Marks the tab, then posts its tag with the screen as the object. The observer that viewDidLoad
// registers for this same screen hands the tag to cateShow, which ignores a tap on the tab already
// on show.
void CateView::btnSelected(ui::Button& sender) {
  const int tag = sender.tag();
  selectTab(tag);
  ui::NotificationCenter::defaultCenter().post(DetailsViewController::kDetailsCateShowNotify, screen,
                                               ui::Dictionary{{DetailsViewController::kDetailsCateShowKey, tag}});
}

// Marks the episodes tab without posting, so cateShow does not run and a caller that needs the
// pane changed must do that itself.
void CateView::episodeForRecomend() { selectTab(1); }

// Gives -1 before build has run, when the button pointers are still null.
int CateView::selectedTab() const {
  for (const auto& b : {introBtn, episodeBtn, recommendBtn})
    if (b && b->isSelected()) return b->tag();
  return -1;
}

// ---- The panes.

void DetailsViewController::cateShow(int number) {
  // A repeated tap must not tear down and rebuild the pane. The guard also means cateShow(1)
  // cannot refresh the grid while it is on show, which is why addVideoLinkDic calls
  // seeSerialAndDivide directly.
  if (number == cateShowNum) return;
  for (const auto& t : detailsScrollView->subviewsOfType<CateInfoTextView>()) t->removeFromSuperview();
  removeEpisodeGrid();
  clearRecommendations();
  // Set before the pane is built: the grid joins the page at the end of an animation, and that
  // step gives up unless this number is 1.
  cateShowNum = number;
  if (number == 1) seeSerialAndDivide();
  else if (number == 0) videoIntroinfoShow();
  else if (number == 2) recommendViewShow();
}

// Finds grids by the controller behind each view and not through detailsDivideViewController, so a
// grid that has already been replaced there is taken off too. One still waiting for its animation
// is not on the page yet; the completion in moveSomeDetailsViewItem deals with that.
void DetailsViewController::removeEpisodeGrid() {
  // Works on a copy of the list, as removeFromSuperview changes the page's own list during the
  // loop.
  const std::vector<ui::ViewPtr> views = detailsScrollView->subviews();
  for (const ui::ViewPtr& v : views)
    if (dynamic_cast<DetailsDivideViewController*>(v->viewController())) v->removeFromSuperview();
}

// Picks the pane by the number of links: none or one gives a message, two or more the grid. It
// clears the old pane itself because addVideoLinkDic calls it without passing through cateShow.
void DetailsViewController::seeSerialAndDivide() {
  for (const auto& t : detailsScrollView->subviewsOfType<CateInfoTextView>()) t->removeFromSuperview();
  removeEpisodeGrid();
  const size_t n = videoLinkArr.size();
  if (n == 0) {
    showEpisodeInfo(kNoEpisodeText);
    return;
  }
  if (n == 1) {
    showEpisodeInfo(kOneEpisodeText);
    return;
  }
  // The cap keeps the cast to int in range; the height below is still worked out from the full
  // count.
  videoDivideNum = static_cast<int>(std::min<size_t>(n, 1'000'000));
  videoDivideHeight = DetailsDivideViewController::gridHeight(n, isSerialDivideFlag);
  moveSomeDetailsViewItem(videoDivideHeight);
}

void DetailsViewController::showEpisodeInfo(const std::string& text) {
  const ui::Size window = ui::Screen::main().bounds().size;
  // Brings the page back to one window, since an earlier grid may have made it much longer.
  detailsScrollView->setContentSize(window);
  const ui::Font font = ui::Font::named("Helvetica", 13);
  // The huge height leaves the width of 290 as the one limit, so the result is the full height of
  // the wrapped text.
  const double h = font.sizeOf(text, {290, 1e7}, ui::LineBreakMode::WordWrap).height;
  const ui::Rect cate = cateBGView->frame();
  auto pane = std::make_shared<CateInfoTextView>(ui::Rect{15, cate.origin.y + cate.size.height, 290, h + 120});
  pane->setIdentifier("details.episodeInfo");
  pane->setBackgroundColor(ui::Color::clear());
  pane->setFont(font);
  pane->setText(text);
  pane->setTextColor(uiColor(app::Palette::colorForDetailsLabelHeader()));
  pane->setEditable(false);
  pane->setUserInteractionEnabled(false);
  detailsScrollView->addSubview(pane);
}

void DetailsViewController::moveSomeDetailsViewItem(int height) {
  ui::Array links;
  for (const std::string& l : videoLinkArr) links.emplace_back(l);
  const ui::Dictionary description{{DetailsDivideViewController::kImageLinkKey, videoImgLink},
                                   {DetailsDivideViewController::kVideoArrKey, std::move(links)},
                                   {DetailsDivideViewController::kDateKey, ui::Date::now()},
                                   {DetailsDivideViewController::kVideoIDKey, detailsID}};
  // The grid gets the screen as a weak delegate. The screen owns the grid, so a shared pointer
  // back would keep both alive for good.
  auto self = std::static_pointer_cast<DetailsViewController>(shared_from_this());
  DivideServices services{services_.isConnection, services_.whichKindNetName, services_.netNotGood};
  auto grid = std::make_shared<DetailsDivideViewController>(
      description, isSerialDivideFlag, std::weak_ptr<DetailsDivideDelegate>(self), this, std::move(services));
  // Stored before the animation starts, because the completion compares this member with its own
  // grid to find out whether it has been replaced.
  detailsDivideViewController = grid;
  grid->videoLinkArr = videoLinkArr;
  grid->videoName = videoName;
  grid->thirdPartName = userSelectThirdPart;
  const ui::ViewPtr gridView = grid->view();
  gridView->setBackgroundColor(uiColor(app::Palette::colorForViewBackground()));

  const ui::Rect cate = cateBGView->frame();
  const double top = cate.origin.y + cate.size.height;
  const double width = ui::Screen::main().bounds().size.width;
  ui::ScrollView* page = detailsScrollView.get();
  std::weak_ptr<DetailsViewController> weak = self;
  ui::View::animate(
      0.1, 0, {},
      [page, gridView, top, width, height] {
        // With the tab bar ending at 246 and a grid 300 high, the page becomes 576 long, which
        // leaves 30 free under the grid.
        page->setContentSize({width, top + height + 30});
        gridView->setFrame({0, top, width, static_cast<double>(height)});
      },
      [weak, grid, gridView](bool) {
        // The closure keeps the grid alive until the animation ends but holds the screen weakly,
        // so a screen closed in that tenth of a second is not kept or called.
        auto s = weak.lock();
        // A grid built again meanwhile (another source, another tab) takes the place.
        if (!s || s->detailsDivideViewController != grid || s->cateShowNum != 1) return;
        s->detailsScrollView->addSubview(gridView);
      });
}

void DetailsViewController::shouldMoveHeightFromDivide(const ui::Dictionary&) {
  // The grid resizes itself; nothing else on the page moves.
}

void DetailsViewController::willPlaySingleVideo(const ui::Dictionary& request) {
  const std::string link = request[DetailsDivideViewController::kLinkKey].stringValue();
  const std::string key = request[DetailsDivideViewController::kSerialIDKey].stringValue();
  const std::string name = request[DetailsDivideViewController::kNameKey].stringValue();
  // A request without a link or a record key is dropped before any play state changes.
  if (link.empty() || key.empty()) return;
  videoPressNum = request[DetailsDivideViewController::kPressNumKey].intValue();
  playSecondForSeek = 0;
  // The start moves to the grid's saved time when the database answers "1"; any other answer, no
  // answer or no database starts the film at 0.
  if (fmdbTool_ && fmdbTool_->queryPlayAtWhenData().value_or("") == "1")
    playSecondForSeek = request[DetailsDivideViewController::kPlayTimeKey].doubleValue();
  // The grid's guard is released a second after the request, while the film plays.
  const void* screen = this;
  // Queued before startPlayback, which may not return until the film ends. The closure carries the
  // bare address because it serves just as the notification's object and is not dereferenced, so
  // the screen may be gone by then.
  ui::RunLoop::postAfter(kPlayReleaseSeconds, [screen] {
    ui::NotificationCenter::defaultCenter().post(DetailsDivideViewController::kNotPlayNotify, screen);
  });
  // The start may run the whole film: the screen stays alive for it.
  auto self = std::static_pointer_cast<DetailsViewController>(shared_from_this());
  if (services_.startPlayback) services_.startPlayback(link, key, name, playSecondForSeek);
}

}  // namespace screens
