/*
 * Lets the user tick episodes of one film and queue them for download. The range strip decides
 * which block of episode buttons is built, and a tap ticks or unticks one. A tick enters the
 * episode in three lists: its number, the scheduler's request and the record to be stored.
 * Confirming, after a cost warning on a mobile network, stores the records and hands the requests
 * on; cancelling empties the lists. The three lists must change together, since queueTicked()
 * pairs requests with records by index.
 */
#include "screens/myvideos/DownLoadViewController.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "app/Utility.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/shell/AppDelegate.h"
#include "ui/RunLoop.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"

namespace screens::myvideos {

namespace {

// showStatus() finds a button's tick picture and number label by these tags, so the tags set in
// initSerialBtn() must match.
constexpr int kCheckTag = 11;
constexpr int kNumberTag = 12;

ui::Image png(const char* name) { return ui::Image::named(name); }
ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

}  // namespace

// Each function looks up the application delegate when it is called, not when it is made, and
// those that need the delegate do nothing without one. Members may also be left empty: the screen
// tests each before calling it.
DownLoadServices DownLoadServices::standard() {
  DownLoadServices s;
  s.isConnection = [] { return app::Utility::isConnection(); };
  s.whichKindNetName = [] { return app::Utility::whichKindNetName(); };
  s.netNotGood = [] {
    if (auto d = app::AppDelegate::appDelegate()) d->netNotGood();
  };
  s.startOffLineDownLoad = [](const ui::Dictionary& request) {
    if (auto d = app::AppDelegate::appDelegate()) d->startOffLineDownLoad(request);
  };
  s.videoDownLoad = [] {
    if (auto d = app::AppDelegate::appDelegate()) d->videoDownLoad();
  };
  s.videoDownLoadCancel = [] {
    if (auto d = app::AppDelegate::appDelegate()) d->videoDownLoadCancel();
  };
  return s;
}

DownLoadViewController::DownLoadViewController() : services_(DownLoadServices::standard()) {
  setHidesBottomBarWhenPushed(true);
}

DownLoadViewController::~DownLoadViewController() {
  // The alert can still be on screen when this controller goes, so it must stop calling back here.
  if (costAlert_) costAlert_->setDelegate({});
}

void DownLoadViewController::loadView() {
  const ui::Size screen = ui::Screen::main().bounds().size;
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, screen.width, screen.height});
  root->setAutoresizingMask(ui::FlexibleSize);
  root->setIdentifier("download.view");
  setView(root);
}

// The film's fields, above all videoLinkArr and naviTitle, have to be set before the view loads:
// the title picture and the ranges are worked out here, once.
void DownLoadViewController::viewDidLoad() {
  fmdbTool_ = std::make_shared<app::FMDBTool>();
  initLogo();
  addBackBarbuttonItem();
  downloadBtnIDArr.clear();
  downLoadArray.clear();
  downLoadVideoDownloadArr.clear();
  initDivideBtn();
  // The view holds the recognizer and the controller holds the view, so the action keeps only a
  // weak pointer; a strong one would close a cycle.
  std::weak_ptr<DownLoadViewController> weak = std::static_pointer_cast<DownLoadViewController>(shared_from_this());
  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeRight);
  swipe->addAction([weak](ui::GestureRecognizer&) {
    if (auto self = weak.lock()) self->backAction();
  });
  view()->addGestureRecognizer(swipe);
  initDownLoadConfirmView();
}

// Only the title "下载" has a picture. It is laid out at half its reported size, and any other title
// leaves an empty view of zero size. The frame is worked out only here; viewWillAppear() changes
// just the picture.
void DownLoadViewController::initLogo() {
  const ui::Image image = naviTitle == "下载" ? png("download-title") : ui::Image();
  logoImageView = std::make_shared<ui::ImageView>(
      ui::Rect{0, 5, image ? image.size().width / 2 : 0, image ? image.size().height / 2 : 0});
  logoImageView->setIdentifier("download.title");
  navigationItem().setTitleView(logoImageView);
}

void DownLoadViewController::addBackBarbuttonItem() {
  std::weak_ptr<DownLoadViewController> weak = std::static_pointer_cast<DownLoadViewController>(shared_from_this());
  const ui::Image back = ui::Image::named("back");
  // Without the picture the button would have no area to tap, so it falls back to 50 by 30.
  auto button =
      std::make_shared<ui::Button>(ui::Rect{0, 0, back ? back.size().width : 50, back ? back.size().height : 30});
  button->setBackgroundImage(back.stretchable(7, 0), ui::ControlStateNormal);
  button->setBackgroundImage(ui::Image::named("backLight").stretchable(7, 0), ui::ControlStateHighlighted);
  button->setIdentifier("download.back");
  button->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->backAction();
  });
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withCustomView(button));
}

void DownLoadViewController::viewWillAppear(bool animated) {
  app::BaseViewController::viewWillAppear(animated);
  // viewWillDisappear() takes the picture away, so it is put back here. The background colour is
  // also read anew, which lets a changed palette show on return.
  if (logoImageView) logoImageView->setImage(naviTitle == "下载" ? png("download-title") : ui::Image());
  navigationItem().setTitleView(logoImageView);
  view()->setBackgroundColor(uiColor(app::Palette::colorForViewBackground()));
}

void DownLoadViewController::viewWillDisappear(bool animated) {
  app::BaseViewController::viewWillDisappear(animated);
  if (logoImageView) logoImageView->setImage(ui::Image());
}

void DownLoadViewController::backAction() {
  if (auto* nav = navigationController()) nav->popViewController(true);
}

// ---- The range strip and the grid.

void DownLoadViewController::initDivideBtn() {
  serialDivideViewController = std::make_shared<SerialDivideViewController>();
  view()->addSubview(serialDivideViewController->view());
  // The ranges depend only on how many links there are. With none, the strip is empty and no grid
  // is built.
  const std::vector<EpisodeRange> ranges = episodeRanges(videoLinkArr.size());
  videoDivideBtnNum = static_cast<int>(ranges.size());
  std::weak_ptr<DownLoadViewController> weak = std::static_pointer_cast<DownLoadViewController>(shared_from_this());
  serialDivideViewController->buildRanges(ranges, shared_from_this(), [weak](DivideButton& b) {
    if (auto self = weak.lock()) self->showSerialBtn(b);
  });
  // shared_from_this() gives a pointer to a base class, so it is cast to this class first and from
  // there to the delegate interface.
  serialDivideViewController->serialDivideScrollView->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(
      std::static_pointer_cast<DownLoadViewController>(shared_from_this())));
  if (!ranges.empty()) initSerialBtn(ranges.front().total, ranges.front().prior);
}

void DownLoadViewController::showSerialBtn(DivideButton& button) {
  // Tapping the range already shown would only tear down and rebuild the same buttons.
  if (button.isSelected()) return;
  serialDivideViewController->selectRange(button);
  // The old buttons go at once and the new ones come after the build delay. Ticks survive the
  // change because they are kept by episode number in downloadBtnIDArr, not in the buttons.
  for (const auto& b : serialButtons()) b->removeFromSuperview();
  initSerialBtn(button.totalInt, button.priorInt);
}

void DownLoadViewController::initSerialBtn(int count, int priorNum) {
  // A later range's build replaces one still waiting, so two ranges never mix.
  const uint64_t generation = ++buildGeneration_;
  std::weak_ptr<DownLoadViewController> weak = std::static_pointer_cast<DownLoadViewController>(shared_from_this());
  // If build 1 is still waiting when another range is tapped, the counter moves to 2; build 1 then
  // finds 1 != 2 and adds nothing.
  ui::RunLoop::postAfter(kBuildDelay, [weak, generation, count, priorNum] {
    auto self = weak.lock();
    if (!self || generation != self->buildGeneration_) return;
    const double stripHeight = self->serialDivideViewController->view()->frame().size.height;
    for (int i = 0; i < count; ++i) {
      // priorNum is the number of the range's first episode: with priorNum 21 and count 20 the
      // buttons carry 21 to 40.
      const std::string number = std::to_string(priorNum + i);
      // Four columns, 76 apart, in rows 50 apart. Button i = 5 lands in column 1 of row 1, at x 15
      // + 76 = 91 and 20 + 50 = 70 below the strip. The integer division i / 4 picks the row, so
      // it must not become a floating one.
      auto b = std::make_shared<SerialButton>(ui::Rect{15 + 76.0 * (i % 4), stripHeight + 20 + 50.0 * (i / 4), 61, 30});
      b->setIdentifier("download.episode." + number);
      b->serialID = number;
      b->setBackgroundImage(png("serialNormal"), ui::ControlStateNormal);
      b->setBackgroundImage(png("serialDownloaded"), ui::ControlStateSelected);
      // The button is held by this controller's view, so the handler captures weakly here too.
      b->addTarget(self, ui::ControlEventTouchUpInside, [weak](ui::Control& c) {
        auto s = weak.lock();
        if (auto* e = dynamic_cast<SerialButton*>(&c); s && e) s->downLoadSingleVideo(*e);
      });
      auto check = std::make_shared<ui::ImageView>(ui::Rect{6, 8, 14, 14});
      check->setTag(kCheckTag);
      // The picture and the label let touches through, so that a tap on them reaches the button.
      check->setUserInteractionEnabled(false);
      b->addSubview(check);
      auto label = std::make_shared<ui::Label>(ui::Rect{22, 7, 33, 16});
      label->setTag(kNumberTag);
      label->setText(number);
      label->setFont(ui::Font::named("Helvetica-Bold", 13));
      label->setTextAlignment(ui::TextAlignment::Center);
      label->setBackgroundColor(ui::Color::clear());
      label->setUserInteractionEnabled(false);
      b->addSubview(label);
      // Ticks are looked up before the store, because a ticked episode has no record there until
      // it is confirmed.
      const bool ticked = std::find(self->downloadBtnIDArr.begin(), self->downloadBtnIDArr.end(), number) !=
                          self->downloadBtnIDArr.end();
      const int status = ticked ? SerialButton::kTicked
                                : (self->judgeSerialBtnStatus(number) ? SerialButton::kTaken : SerialButton::kFree);
      self->showStatus(*b, status, Look::Keep);
      self->view()->addSubview(b);
    }
  });
}

// Sets a button's state and its appearance in one place. Ticked and taken both count as selected,
// and the tick picture and number colour tell them apart. Look::Keep leaves the background
// pictures alone; the other looks choose the one for the selected state. Unticking with Look::Hit
// shows nothing of "serialHit" at first, since the button is then free, but ticking it again with
// Look::Keep brings that picture up.
void DownLoadViewController::showStatus(SerialButton& button, int status, Look look) {
  button.status = status;
  button.setSelected(status != SerialButton::kFree);
  if (look != Look::Keep) {
    button.setBackgroundImage(png("serialNormal"), ui::ControlStateNormal);
    button.setBackgroundImage(png(look == Look::Hit ? "serialHit" : "serialDownloaded"), ui::ControlStateSelected);
  }
  if (auto* check = dynamic_cast<ui::ImageView*>(button.viewWithTag(kCheckTag)))
    check->setImage(png(status == SerialButton::kTicked ? "downloadChecked" : "downloadUnchecked"));
  if (auto* label = dynamic_cast<ui::Label*>(button.viewWithTag(kNumberTag)))
    label->setTextColor(uiColor(status == SerialButton::kTaken ? app::Palette::colorForOffLineSerialBtnHitLabel()
                                                               : app::Palette::colorForOffLineSerialBtnLabel()));
}

bool DownLoadViewController::judgeSerialBtnStatus(const std::string& episode) const {
  if (!app::AppFolders::isSafeFilmId(videoID)) return true;  // no record can be made for it
  // Any stored record makes the episode taken; how far its download has come is not looked at.
  return !app::RecordStore::downloads().record(recordId(episode)).isNull();
}

// Episode numbers start at 1 and the links at index 0. With 20 links "12" gives videoLinkArr[11],
// while "0", "21", "12a" and an empty text give nothing, because the whole text must be a number
// within the list.
std::optional<std::string> DownLoadViewController::linkOf(const std::string& episode) const {
  size_t number = 0;
  const char* end = episode.data() + episode.size();
  auto [ptr, ec] = std::from_chars(episode.data(), end, number);
  if (ec != std::errc() || ptr != end || number == 0 || number > videoLinkArr.size()) return std::nullopt;
  return videoLinkArr[number - 1];
}

// ---- Ticking, confirming, cancelling.

void DownLoadViewController::refreshConfirmButton() {
  // The button's state follows from downLoadArray alone, so this must be called after each change
  // to that list.
  if (!downLoadConfirmBtn) return;
  if (downLoadArray.empty()) {
    downLoadConfirmBtn->setEnabled(false);
    downLoadConfirmBtn->setBackgroundImage(png("confirmDownloadNo"), ui::ControlStateNormal);
    downLoadConfirmBtn->setTitle(kConfirmTitle, ui::ControlStateNormal);
    downLoadConfirmBtn->setTitle(kConfirmTitle, ui::ControlStateHighlighted);
  } else {
    const std::string title = std::string(kConfirmTitle) + "(" + std::to_string(downLoadArray.size()) + ")";
    downLoadConfirmBtn->setBackgroundImage(png("confirmYes"), ui::ControlStateNormal);
    downLoadConfirmBtn->setTitle(title, ui::ControlStateNormal);
    // Both states get the same title; otherwise the count would jump to an old one while the
    // button is pressed.
    downLoadConfirmBtn->setTitle(title, ui::ControlStateHighlighted);
    downLoadConfirmBtn->setEnabled(true);
  }
}

// A taken episode ignores the tap, a ticked one is unticked even without a network, and a free one
// is ticked. For a tick, the connection, the link and the film id are checked before any list
// changes, so a refused tap leaves no half-made entry.
void DownLoadViewController::downLoadSingleVideo(SerialButton& button) {
  const std::string number = button.serialID;
  if (button.status == SerialButton::kTaken) return;
  if (button.status == SerialButton::kTicked) {
    serialBtn = std::static_pointer_cast<SerialButton>(button.shared());
    videoIDInPlist = recordId(number);
    showStatus(button, SerialButton::kFree, Look::Hit);
    // The episode leaves all three lists: here by number, below by record id. An entry left in
    // just one of them would shift the pairing in queueTicked().
    downloadBtnIDArr.erase(std::remove(downloadBtnIDArr.begin(), downloadBtnIDArr.end(), number),
                           downloadBtnIDArr.end());
    const std::string id = videoIDInPlist;
    std::erase_if(downLoadArray,
                  [&id](const ui::Dictionary& r) { return r[app::kDetailsVideoIDStr].stringValue() == id; });
    // An entry in this list is a dictionary with the record id as its single key, so the test is
    // for the key.
    std::erase_if(downLoadVideoDownloadArr, [&id](const ui::Dictionary& e) { return e.contains(id); });
    refreshConfirmButton();
    return;
  }
  // Without a connection check the network counts as down.
  if (!services_.isConnection || !services_.isConnection()) {
    if (services_.netNotGood) services_.netNotGood();
    return;
  }
  const std::optional<std::string> link = linkOf(number);
  // An episode without a link, or a film id no record can be made for, is passed over silently.
  if (!link || !app::AppFolders::isSafeFilmId(videoID)) return;
  serialBtn = std::static_pointer_cast<SerialButton>(button.shared());
  videoIDInPlist = recordId(number);
  downloadBtnIDArr.push_back(number);
  serialVideoName = videoName + "." + number;
  app::Utility::mobLogEvent("DetailDownload", serialVideoName);
  // initVideoDownloadPlist() takes no arguments and reads videoIDInPlist, serialVideoName and
  // videoLink, so all three must be set before it is called.
  videoLink = *link;
  initVideoDownloadPlist();
  downLoadArray.push_back(ui::Dictionary{{app::kDetailsVideoLink, videoLink},
                                         {app::kDetailsVideoName, serialVideoName},
                                         {app::kDetailsVideoIDStr, videoIDInPlist},
                                         {app::kDetailsVideoIsAction, "1"}});
  showStatus(button, SerialButton::kTicked, Look::Keep);
  refreshConfirmButton();
}

void DownLoadViewController::initVideoDownloadPlist() {
  char grade[64];
  // The grade is stored as text with six decimals, so 8.5 becomes "8.500000". Even the largest
  // float fits in 64 characters this way.
  std::snprintf(grade, sizeof grade, "%f", static_cast<double>(gradeFloat));
  ui::Dictionary record{{app::kCategoryVideoImageLink, videoDetailsImageLink},
                        {app::kDetailsVideoName, serialVideoName},
                        {app::kDetailsVideoLink, videoLink},
                        {app::kDetailsVideoIsDownLoad, "0"},
                        {app::kDetailsVideoIsAction, "1"},
                        {app::kDetailsVideoDate, ui::Date::now()},
                        {app::kDetailsVideoGrade, std::string(grade)},
                        {app::kCategoryVideoUseDivideKey, isSerialDivideFlag}};
  // The record waits here under its id and reaches the store only on confirmation. Its date is
  // therefore the moment of the tick, not of the confirmation.
  downLoadVideoDownloadArr.push_back(ui::Dictionary{{videoIDInPlist, std::move(record)}});
}

void DownLoadViewController::confirmDownLoad() {
  if (downLoadArray.empty()) return;
  const std::optional<std::string> kind = services_.whichKindNetName ? services_.whichKindNetName() : std::nullopt;
  // Only a mobile connection asks about the cost; any other kind, or an unknown one, queues at
  // once. While the alert is up the ticks stay as they are, and they also stay if it is declined.
  if (kind && *kind == "ReachableViaWWAN") {
    costAlert_ = std::make_shared<ui::AlertView>("", kCostAlertText,
                                                 std::static_pointer_cast<DownLoadViewController>(shared_from_this()),
                                                 "退出", std::vector<std::string>{"继续下载"});
    costAlert_->setTag(kCostAlertTag);
    costAlert_->setIdentifier("download.costAlert");
    costAlert_->show();
    return;
  }
  queueTicked();
}

void DownLoadViewController::alertViewClickedButton(ui::AlertView& alert, int buttonIndex) {
  if (alert.tag() != kCostAlertTag || buttonIndex == alert.cancelButtonIndex()) return;
  // The flow setting is written before the queue starts, so it is already in place when the
  // scheduler is called.
  if (fmdbTool_) fmdbTool_->updateFlowData("1");
  queueTicked();
}

void DownLoadViewController::queueTicked() {
  // Taken apart first: the scheduler's calls below may come back into this screen.
  std::vector<ui::Dictionary> requests;
  std::vector<ui::Dictionary> records;
  requests.swap(downLoadArray);
  records.swap(downLoadVideoDownloadArr);
  downloadBtnIDArr.clear();
  refreshConfirmButton();
  // Only the range on screen has buttons. Those of other ranges learn their state from the store
  // when they are next built.
  for (const auto& b : serialButtons())
    if (b->status == SerialButton::kTicked) showStatus(*b, SerialButton::kTaken, Look::Downloaded);

  // Each record is written once, then handed to the scheduler: a record the scheduler has
  // started is never written over by the next one's write. A key that holds a record by now
  // (another film's under the same digits, or this episode queued elsewhere) keeps it.
  int queued = 0;
  app::RecordStore store = app::RecordStore::downloads();
  // requests[i] and records[i] belong to the same episode, because ticking appends to both lists
  // and unticking erases from both.
  for (size_t i = 0; i < requests.size() && i < records.size(); ++i) {
    if (records[i].empty()) continue;
    const auto& [id, record] = records[i].entries().front();
    // A refused record is neither counted nor handed to the scheduler, so the badge grows only by
    // what was newly stored.
    if (!store.addIfAbsent(id, *record.dictionary())) {
      std::fprintf(stderr, "download record %s is already stored; kept as it is\n", id.c_str());
      continue;
    }
    ++queued;
    if (services_.startOffLineDownLoad) services_.startOffLineDownLoad(requests[i]);
  }

  if (queued > 0) {
    // Adds to the stored badge instead of replacing it: a stored "2" and three new episodes give
    // "5". A missing value counts as 0, and without the database the badge is just the new count.
    const int64_t badge =
        fmdbTool_ ? ui::Value(fmdbTool_->queryBadgeData().value_or("0")).integerValue() + queued : queued;
    const std::string text = std::to_string(badge);
    if (fmdbTool_) fmdbTool_->updateBadgeData(text);
    app::Utility::showBadgeValue(text);
  }
  // Called once after all requests are handed over, even if none of them was new.
  if (services_.videoDownLoad) services_.videoDownLoad();
}

// Drops only what is ticked but not confirmed. Those records were never written, so the store
// needs no change. The scheduler's cancel hook runs even when nothing was ticked.
void DownLoadViewController::cancelConfirm() {
  downLoadArray.clear();
  downLoadVideoDownloadArr.clear();
  downloadBtnIDArr.clear();
  refreshConfirmButton();
  for (const auto& b : serialButtons())
    if (b->status == SerialButton::kTicked) showStatus(*b, SerialButton::kFree, Look::Hit);
  if (services_.videoDownLoadCancel) services_.videoDownLoadCancel();
}

void DownLoadViewController::initDownLoadConfirmView() {
  const ui::Image barImage = png("confirmBG");
  // A missing picture still leaves a usable bar: 44 high here, with 140 by 38 buttons below.
  const double barHeight = barImage ? barImage.size().height : 44;
  // Along the bottom of the view, whatever height the navigation and tab bars leave it.
  const ui::Size page = view()->bounds().size;
  auto bar = std::make_shared<ui::View>(ui::Rect{0, page.height - barHeight, page.width, barHeight});
  bar->setIdentifier("download.bar");
  // The flexible top margin keeps the bar at the bottom edge when the view's height changes.
  bar->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
  bar->setBackgroundColor(ui::Color::patternImage(barImage));
  const ui::Image yes = png("confirmYes");
  const ui::Size size = yes ? yes.size() : ui::Size{140, 38};
  std::weak_ptr<DownLoadViewController> weak = std::static_pointer_cast<DownLoadViewController>(shared_from_this());

  downLoadCancelBtn = std::make_shared<ui::Button>(ui::Rect{10, 3, size.width, size.height});
  downLoadCancelBtn->setIdentifier("download.cancel");
  downLoadCancelBtn->setBackgroundImage(yes, ui::ControlStateNormal);
  downLoadCancelBtn->setBackgroundImage(png("confirmHL"), ui::ControlStateHighlighted);
  downLoadCancelBtn->setTitle(kCancelTitle);
  downLoadCancelBtn->titleLabel()->setFont(ui::Font::named("Helvetica", 16));
  downLoadCancelBtn->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->cancelConfirm();
  });

  // Placed from the right edge: in a bar 320 wide with buttons 140 wide, x is 320 - 10 - 140 =
  // 170. The flexible left margin keeps the gap of 10 when the width changes.
  downLoadConfirmBtn =
      std::make_shared<ui::Button>(ui::Rect{bar->bounds().size.width - 10 - size.width, 3, size.width, size.height});
  downLoadConfirmBtn->setIdentifier("download.confirm");
  downLoadConfirmBtn->setAutoresizingMask(ui::FlexibleLeftMargin);
  downLoadConfirmBtn->setBackgroundImage(png("confirmHL"), ui::ControlStateHighlighted);
  downLoadConfirmBtn->titleLabel()->setFont(ui::Font::named("Helvetica", 16));
  downLoadConfirmBtn->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->confirmDownLoad();
  });
  // Gives the new button its title, its normal picture and its disabled state, none of which is
  // set above, so the button must exist by now.
  refreshConfirmButton();
  bar->addSubview(downLoadCancelBtn);
  bar->addSubview(downLoadConfirmBtn);
  view()->addSubview(bar);
}

// This controller is the delegate of the strip's scroll view and passes the scrolling events on to
// the strip's own controller.
void DownLoadViewController::scrollViewWillBeginDragging(ui::ScrollView&) {
  if (serialDivideViewController) serialDivideViewController->willBeginDragging();
}

void DownLoadViewController::scrollViewDidEndDecelerating(ui::ScrollView&) {
  if (serialDivideViewController) serialDivideViewController->didEndDecelerating();
}

std::vector<std::shared_ptr<SerialButton>> DownLoadViewController::serialButtons() const {
  // Asking for the view could load it, so a screen that has not loaded yet reports no buttons.
  if (!isViewLoaded()) return {};
  // The buttons are read from the view each time, so those removed by a change of range are no
  // longer among them.
  return const_cast<DownLoadViewController*>(this)->view()->subviewsOfType<SerialButton>();
}

}  // namespace screens::myvideos
