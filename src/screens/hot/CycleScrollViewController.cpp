/*
 * Runs a looping pager: a feed reply is parsed to items, loadScrollData turns six of them into
 * eight side-by-side pages, and a repeating timer moves from one to the next. kPageNow_ is the
 * page the timer counts from, and the dots count from 0, so page 3 lights dot 2. A drag stops the
 * timer; the end of its deceleration corrects the position and starts it again. Replies, pictures,
 * taps and ticks come back through callbacks that hold weak references, so one that arrives after
 * the controller is gone does nothing.
 */
#include "screens/hot/CycleScrollViewController.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/data/AppFolders.h"
#include "app/feeds/CatalogueFeedReader.h"
#include "app/feeds/FeedCache.h"
#include "app/feeds/FeedRequest.h"
#include "app/posters/PosterLoader.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "port/PortLog.h"
#include "screens/hot/VideoItemView.h"
#include "ui/view/GestureRecognizer.h"

namespace screens::hot {

CycleScrollViewController::CycleScrollViewController(app::PosterLoader* loader)
    : loader_(loader ? loader : &app::PosterLoader::shared()) {}

// The run loop may still hold the repeating timer, so it is invalidated here and not merely
// released.
CycleScrollViewController::~CycleScrollViewController() { stopTimer(); }

void CycleScrollViewController::loadView() {
  auto root = ui::View::make<ui::View>(ui::Rect(0, 0, 320, 160));
  root->setIdentifier("hot.banner");
  scrollView_ = ui::View::make<ui::ScrollView>(ui::Rect(0, 0, 320, 160));
  scrollView_->setIdentifier("hot.banner.pager");
  pageControl_ = ui::View::make<app::BroloPageControl>(ui::Rect(0, 140, 320, 20));
  pageControl_->setIdentifier("hot.banner.dots");
  root->addSubview(scrollView_);
  root->addSubview(pageControl_);
  setView(root);
}

void CycleScrollViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
  const ui::Rect f = scrollView_->frame();
  scrollView_->setPagingEnabled(true);
  // Room for all eight pages: 8 * 320 = 2560 wide with the frame loadView gives.
  scrollView_->setContentSize(ui::Size{kPages * f.width(), f.height()});
  scrollView_->setShowsHorizontalScrollIndicator(false);
  scrollView_->setShowsVerticalScrollIndicator(false);
  scrollView_->setScrollsToTop(false);
  scrollView_->setBounces(false);
  // shared_from_this needs an owning shared_ptr, so the controller must be held by one before its
  // view loads.
  scrollView_->setDelegate(std::dynamic_pointer_cast<ui::ScrollViewDelegate>(shared_from_this()));

  pageControl_->setNumberOfPages(kItems);
  pageControl_->setCurrentPage(0);
  pageControl_->setBackgroundColor(ui::Color::clear());
  // The dots and the strip behind them stay transparent until loadScrollData builds page 1, so a
  // banner without pages shows neither.
  pageControl_->setAlpha(0);
  pageControl_->setUserInteractionEnabled(false);

  pageControlBG_ = ui::View::make<ui::ImageView>(ui::Rect(0, f.height() - 36, 320, 36));
  pageControlBG_->setImage(ui::Image::fromBundle("pageLabelBG", "png"));
  pageControlBG_->setUserInteractionEnabled(false);
  pageControlBG_->setAlpha(0);
  view()->insertSubviewBelow(pageControlBG_, pageControl_.get());

  kPageNow_ = 0;
  pageControl_->setNumberOfPages(0);
}

void CycleScrollViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  view()->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
}

void CycleScrollViewController::theHotScrollDownload(const std::string& url, bool connected) {
  // Called for its effect: scrollView_ and pageControl_ are null until the view has loaded, and
  // the callbacks below use both.
  view();
  const std::string cachePath = app::AppFolders::catalogueFeedCachePath(kCacheName);
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  if (connected) {
    app::FeedRequest::fetch(url, [weak, cachePath, url](const ui::HttpResponse& reply) {
      auto self = std::static_pointer_cast<CycleScrollViewController>(weak.lock());
      if (!self) return;
      if (!reply.ok()) port::Logf(port::kLogInfo, "Error downloading URL: %s\n", url.c_str());
      const auto items =
          reply.ok() ? app::CatalogueFeedReader::parserVideoItemWithXML(reply.body) : std::vector<ui::Dictionary>{};
      // A failed, empty or unreadable reply leaves the banner and its cached copy as they were;
      // the screen hears of it when the banner has nothing to show.
      if (items.empty()) {
        if (self->pages().empty() && self->onLoadFailed) self->onLoadFailed();
        return;
      }
      self->loadScrollData(items);
      self->pageControl_->setNumberOfPages(kItems);
      app::FeedCache::storeReply(reply, true, cachePath);
    });
    return;
  }
  // Offline, the copy is read and parsed at once and the page build alone waits for the delay. A
  // missing or empty copy ends here without calling onLoadFailed.
  const auto bytes = app::FeedCache::read(cachePath);
  if (!bytes) return;
  auto items = app::CatalogueFeedReader::parserVideoItemWithXML(*bytes);
  if (items.empty()) return;
  ui::RunLoop::postAfter(kOfflineDelaySeconds, [weak, items = std::move(items)] {
    auto self = std::static_pointer_cast<CycleScrollViewController>(weak.lock());
    if (!self) return;
    self->loadScrollData(items);
    self->pageControl_->setNumberOfPages(kItems);
  });
}

// Finds the pages by type among the scroll view's subviews, in the order they were added. The
// result is a separate list holding its own references, so loadScrollData can remove pages while
// walking it.
std::vector<std::shared_ptr<ScrollImageView>> CycleScrollViewController::pages() const {
  std::vector<std::shared_ptr<ScrollImageView>> out;
  if (!scrollView_) return out;
  for (const ui::ViewPtr& v : scrollView_->subviews())
    if (auto page = std::dynamic_pointer_cast<ScrollImageView>(v)) out.push_back(page);
  return out;
}

void CycleScrollViewController::loadScrollData(const std::vector<ui::Dictionary>& items) {
  if (static_cast<int>(items.size()) != kItems) return;
  view();
  // Raised before the old pages go, so a picture still loading for them no longer matches and is
  // dropped in the callback below.
  ++generation_;
  for (const auto& old : pages()) old->removeFromSuperview();
  const double w = scrollView_->frame().width(), h = scrollView_->frame().height();
  for (int p = 0; p < kPages; ++p) {
    // Maps page to item: page 0 takes item 5, page 7 takes item 0, and a page between takes p - 1,
    // so page 3 shows item 2.
    const ui::Dictionary& item = items[static_cast<size_t>(p == 0 ? kItems - 1 : p == kPages - 1 ? 0 : p - 1)];
    auto page = ui::View::make<ScrollImageView>(ui::Rect(p * w, 0, w, h));
    page->videoID = item["id"].stringValue();
    page->videoName = item["name"].stringValue();
    page->imageURL = item["img"].stringValue();
    page->videoNumberStr = item["dafen_num"].stringValue();
    page->videoType = item["type"].stringValue();
    page->videoInsideID = p;
    page->setIdentifier("hot.banner.page" + std::to_string(p));
    scrollView_->addSubview(page);

    // The picture and tap callbacks hold the page weakly: the page owns its tap recognizer, and a
    // strong reference back would keep both alive for good.
    std::weak_ptr<ui::View> weakPage = page;
    const uint64_t generation = generation_;
    std::weak_ptr<ui::Responder> weakSelf = weak_from_this();
    // Only bytes that decode as a picture are shown, kept and mark the banner as shown.
    loader_->load(page->imageURL, [weakPage, weakSelf, generation](const ui::Image& image) {
      auto self = std::static_pointer_cast<CycleScrollViewController>(weakSelf.lock());
      auto target = std::static_pointer_cast<ScrollImageView>(weakPage.lock());
      // An empty image also stops here, so the row flag is set by a picture that is really on
      // show. TheHotTBViewController reads flag 0 to decide whether an offline start loads the
      // banner.
      if (!self || !target || self->generation_ != generation || !image) return;
      target->setImage(image);
      target->setIdentifier("hot.banner.image" + std::to_string(target->videoInsideID));
      setRowFlag(0);
    });

    page->setUserInteractionEnabled(true);
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addAction([weakSelf, weakPage](ui::GestureRecognizer&) {
      auto self = std::static_pointer_cast<CycleScrollViewController>(weakSelf.lock());
      auto target = std::static_pointer_cast<ScrollImageView>(weakPage.lock());
      if (self && target && self->onPageTap) self->onPageTap(*target);
    });
    page->addGestureRecognizer(tap);

    if (p == 1) {
      // Offset 0 would show page 0, the copy of the last item, so the pager starts one width in,
      // on item 0.
      scrollView_->setContentOffset(ui::Point{w, 0}, false);
      pageControl_->setCurrentPage(0);
      pageControl_->setAlpha(1);
      pageControlBG_->setAlpha(1);
    }
  }
  stopTimer();
  // Starting from 0 makes the first tick choose page 1, already in view; the second tick is the
  // first to move on, to page 2.
  kPageNow_ = 0;
  imageLoaded();
}

void CycleScrollViewController::stopTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

// Stops the running timer first, so two never tick together, and a full interval passes after each
// call.
void CycleScrollViewController::imageLoaded() {
  stopTimer();
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  timer_ = ui::RunLoop::scheduleTimer(kAdvanceSeconds, true, [weak](ui::Timer&) {
    if (auto self = std::static_pointer_cast<CycleScrollViewController>(weak.lock())) self->scrollImageForTime();
  });
}

void CycleScrollViewController::showPage(int page, bool animated) {
  const ui::Rect f = scrollView_->frame();
  scrollView_->scrollRectToVisible(ui::Rect(page * f.width(), 0, f.width(), f.height()), animated);
}

// Counts 1 to 6 and then back to 1, never using the copies at 0 and 7. The step to page 1 is not
// animated, since an animated one would run backwards across all the pages between.
void CycleScrollViewController::scrollImageForTime() {
  kPageNow_ = kPageNow_ < kItems ? kPageNow_ + 1 : 1;
  showPage(kPageNow_, kPageNow_ != 1);
  pageControl_->setCurrentPage(kPageNow_ - 1);
}

// Keeps the timer from moving the pager under the user's finger; scrollViewDidEndDecelerating
// starts it again.
void CycleScrollViewController::scrollViewWillBeginDragging(ui::ScrollView&) { stopTimer(); }

// Works out which page a swipe came to rest on, swaps an end copy for the real page and restarts
// the timer from there. With w = 320, x = 2240 is page 7 and becomes 1, x = 0 becomes 6, and x =
// 640 gives floor(480 / 320) + 1 = 2.
void CycleScrollViewController::scrollViewDidEndDecelerating(ui::ScrollView& sv) {
  const double w = sv.frame().width();
  const double x = sv.contentOffset().x;
  int page;
  if (std::fabs(x - (kPages - 1) * w) < 0.5) page = 1;
  else if (std::fabs(x) < 0.5) page = kItems;
  else page = static_cast<int>(std::floor((x - w / 2) / w)) + 1;
  // An offset between pages near an end can round outside the real ones: x = 100 gives 0, which
  // becomes 1.
  page = std::clamp(page, 1, kItems);
  for (const auto& p : pages())
    if (p->videoInsideID == page) {
      // Not animated, because the copy and the real page show the same item and the jump should go
      // unseen.
      sv.setContentOffset(ui::Point{page * w, sv.contentOffset().y}, false);
      break;
    }
  kPageNow_ = page;
  pageControl_->setCurrentPage(page - 1);
  imageLoaded();
}

}  // namespace screens::hot
