/*
 * Builds a grid of numbered episode buttons and takes a tapped episode through its checks to the
 * start of playback. Loading the view creates the range strip and schedules the first range's
 * buttons; choosing another range clears them, schedules new ones and resizes the grid together
 * with the delegate. A tap checks the network and, on a mobile connection, may wait for the answer
 * to a cost alert. Both roads meet in playSingleVideo, which finds the episode through btnTagStr,
 * so that field must be set first. The history step fills the serial ID and play position that the
 * delegate's request then carries.
 */
#include "screens/details/DetailsDivideViewController.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/Utility.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/shell/AppDelegate.h"
#include "screens/details/DetailsRoads.h"
#include "ui/RunLoop.h"

namespace screens {

namespace {

constexpr const char* kCostAlertText = "在2G/3G下观看视频，将产生流量费用你确定要开启2G/3G下观看下载视频吗?";
constexpr const char* kHTML5PlayNotify = "HTML5PlayNotify";
constexpr const char* kHTML5VideoLinkKey = "HTML5VideoLinkKey";

ui::Image png(const char* name) { return ui::Image::named(name); }

}  // namespace

// The real calls into the client. The app delegate is looked up at each call, not kept, and the
// notice is dropped when there is none.
DivideServices DivideServices::standard() {
  DivideServices s;
  s.isConnection = [] { return app::Utility::isConnection(); };
  s.whichKindNetName = [] { return app::Utility::whichKindNetName(); };
  s.netNotGood = [] {
    if (auto d = app::AppDelegate::appDelegate()) d->netNotGood();
  };
  return s;
}

// A null record matches nothing. The name is tried first, then the link; an empty link is refused,
// so a record stored with an empty link cannot match an episode whose link was not found.
bool recordIsEpisode(const ui::Value& record, const std::string& episodeName, const std::string& link) {
  if (record.isNull()) return false;
  const std::string* name = record[app::kDetailsVideoName].string();
  if (name && *name == episodeName) return true;
  const std::string* stored = record[app::kDetailsVideoLink].string();
  return stored && !link.empty() && *stored == link;
}

DetailsDivideViewController::DetailsDivideViewController(const ui::Dictionary& serialDic, bool isSerialBtnView,
                                                         std::weak_ptr<DetailsDivideDelegate> delegate,
                                                         const void* screen, DivideServices services)
    : isSerialViewFlag(isSerialBtnView),
      delegate_(std::move(delegate)),
      screen_(screen),
      services_(std::move(services)) {
  // A missing or non-array entry leaves the list empty, and a missing date leaves videoDate at its
  // default. videoName and thirdPartName are not read from the dictionary, yet a tap uses both, so
  // they have to be set before one.
  if (const ui::Array* links = serialDic[kVideoArrKey].array())
    for (const ui::Value& v : *links) videoLinkArr.push_back(v.stringValue());
  videoID = serialDic[kVideoIDKey].stringValue();
  videoImageLink = serialDic[kImageLinkKey].stringValue();
  if (const ui::Date* d = serialDic[kDateKey].date()) videoDate = *d;
}

// The observer ID stays 0 until viewDidLoad has run, so a grid that never loaded its view has
// nothing to remove. The alert is cut off from the grid because it may be answered after the grid
// is gone.
DetailsDivideViewController::~DetailsDivideViewController() {
  if (notPlayObserver_) ui::NotificationCenter::defaultCenter().removeObserver(notPlayObserver_);
  if (costAlert_) costAlert_->setDelegate({});
}

// Counts above 20 are cut to 20, and adding 4 before dividing by 5 rounds a part-filled row up.
// With the strip, 20 episodes give 40 + 16 + 4 * 51 = 260; 7 episodes without it give 16 + 2 * 51
// = 118; none gives 16.
int DetailsDivideViewController::gridHeight(size_t count, bool withScroller) {
  const int top = withScroller ? static_cast<int>(kScrollerRoom) : 0;
  const size_t shown = std::min<size_t>(count, 20);
  const int rows = static_cast<int>((shown + 4) / 5);
  return top + 16 + rows * 51;
}

void DetailsDivideViewController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 260});
  root->setIdentifier("details.episodes");
  root->setClipsToBounds(true);
  setView(root);
}

void DetailsDivideViewController::viewDidLoad() {
  initDivideBtn();
  // The handlers hold the grid weakly, so a registered callback does not keep it alive.
  // shared_from_this needs an owning shared_ptr, which is why this is done here and not in the
  // constructor.
  std::weak_ptr<DetailsDivideViewController> weak =
      std::static_pointer_cast<DetailsDivideViewController>(shared_from_this());
  notPlayObserver_ = ui::NotificationCenter::defaultCenter().addObserver(
      std::weak_ptr<void>(shared_from_this()), kNotPlayNotify,
      [weak](const ui::Notification&) {
        if (auto self = weak.lock()) self->isNotPlay();
      },
      screen_);
}

void DetailsDivideViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  view()->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
}

void DetailsDivideViewController::initDivideBtn() {
  serialDivideViewController = std::make_shared<SerialDivideViewController>();
  const ui::ViewPtr& strip = serialDivideViewController->view();
  // The strip's controller is built even when the strip is not shown, since the range buttons and
  // the scroll callbacks go through it; the flag decides only whether its view joins the grid.
  if (isSerialViewFlag) view()->addSubview(strip);
  const std::vector<EpisodeRange> ranges = episodeRanges(videoLinkArr.size());
  videoDivideBtnNum = static_cast<int>(ranges.size());
  std::weak_ptr<DetailsDivideViewController> weak =
      std::static_pointer_cast<DetailsDivideViewController>(shared_from_this());
  serialDivideViewController->buildRanges(ranges, shared_from_this(), [weak](DivideButton& b) {
    if (auto self = weak.lock()) self->showSerialBtn(b);
  });
  // With no links there are no ranges, and front() on an empty vector would be undefined.
  if (!ranges.empty()) initSerialBtn(ranges.front().total, ranges.front().prior);
  serialDivideViewController->serialDivideScrollView->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(
      std::static_pointer_cast<DetailsDivideViewController>(shared_from_this())));
}

// Schedules count buttons numbered from priorNum: a count of 7 and a priorNum of 21 give 21 to 27.
// The buttons do not exist when this returns; they appear after kBuildDelay, provided the grid is
// still alive and no later build was asked for.
void DetailsDivideViewController::initSerialBtn(int count, int priorNum) {
  // A later range's build replaces one still waiting, so two ranges never mix.
  const uint64_t generation = ++buildGeneration_;
  std::weak_ptr<DetailsDivideViewController> weak =
      std::static_pointer_cast<DetailsDivideViewController>(shared_from_this());
  ui::RunLoop::postAfter(kBuildDelay, [weak, generation, count, priorNum] {
    auto self = weak.lock();
    if (!self || generation != self->buildGeneration_) return;
    const double top =
        self->isSerialViewFlag ? std::floor(self->serialDivideViewController->view()->frame().size.height) : 0;
    const ui::Color ink = app::ViewHelpers::uiColor(app::Palette::colorForOffLineSerialBtnLabel());
    for (int i = 0; i < count; ++i) {
      const int number = priorNum + i;
      // Five columns 60 apart and rows 46 apart. For i = 7 the column is 2 and the row 1, so the
      // button stands at x = 135 and y = top + 62.
      auto b = std::make_shared<PlaySerialButton>(ui::Rect{(i % 5) * 60.0 + 15, top + (i / 5) * 46.0 + 16, 45, 30});
      b->setIdentifier("details.episode." + std::to_string(number));
      b->setBackgroundImage(png("serialNormal"), ui::ControlStateNormal);
      b->setBackgroundImage(png("serialHit"), ui::ControlStateSelected);
      // This text is the episode's identity from here on: it is appended to videoID for the record
      // key, and linkOf parses it back into a number.
      b->serialID = std::to_string(number);
      b->addTarget(self, ui::ControlEventTouchUpInside, [weak](ui::Control& c) {
        auto s = weak.lock();
        if (auto* e = dynamic_cast<PlaySerialButton*>(&c); s && e) s->checkEnvironmentBeforePlay(*e);
      });
      auto label = std::make_shared<ui::Label>(ui::Rect{10, 10, 25, 15});
      label->setText(std::to_string(number));
      label->setFont(ui::Font::named("Helvetica-Bold", 13));
      label->setTextColor(ink);
      label->setTextAlignment(ui::TextAlignment::Center);
      label->setBackgroundColor(ui::Color::clear());
      // The label covers part of the button, so it must not take the touches meant for it.
      label->setUserInteractionEnabled(false);
      b->addSubview(label);
      self->view()->addSubview(b);
    }
  });
}

// Switches the grid to another range; a tap on the range already selected changes nothing. The old
// buttons go at once and the new ones come after the build delay, while the height is worked out
// from the range's total without waiting for them.
void DetailsDivideViewController::showSerialBtn(DivideButton& button) {
  if (button.isSelected()) return;
  serialDivideViewController->selectRange(button);
  for (const auto& b : episodeButtons()) b->removeFromSuperview();
  initSerialBtn(button.totalInt, button.priorInt);

  const int top = isSerialViewFlag ? static_cast<int>(kScrollerRoom) : 0;
  viewMoveHeight = top + 16 + 51 * ((button.totalInt + 4) / 5);
  const ui::ViewPtr& v = view();
  const int old = static_cast<int>(v->frame().size.height);
  // Going from 20 episodes to 7 under the strip gives 40 + 16 + 51 * 2 = 158 against 260, a
  // difference of -102. Two ranges with equal row counts give 0, and the delegate is not called.
  const int difference = viewMoveHeight - old;
  if (difference == 0) return;
  const ui::Dictionary request{{kDistanceKey, difference}};
  // When the grid grows, the delegate is told before the animation, so it can make room first;
  // when it shrinks, it is told inside the animation, after the new frame is set.
  if (difference > 0)
    if (auto d = delegate_.lock()) d->shouldMoveHeightFromDivide(request);
  std::weak_ptr<DetailsDivideDelegate> delegate = delegate_;
  const double height = viewMoveHeight;
  ui::View::animate(0.1, 0, {}, [v, height, difference, request, delegate] {
    ui::Rect f = v->frame();
    f.size.height = height;
    v->setFrame(f);
    if (difference < 0)
      if (auto d = delegate.lock()) d->shouldMoveHeightFromDivide(request);
  });
}

std::string DetailsDivideViewController::episodeName(const std::string& episode) const {
  return videoName + "." + episode;
}

// Turns a button's number into its link, counting from 1: "3" gives videoLinkArr[2]. Empty text,
// trailing characters as in "12a", an overflowing number, 0 and anything past the last link all
// give nullopt, so the index below stays in range.
std::optional<std::string> DetailsDivideViewController::linkOf(const std::string& episode) const {
  size_t number = 0;
  const char* end = episode.data() + episode.size();
  auto [ptr, ec] = std::from_chars(episode.data(), end, number);
  if (ec != std::errc() || ptr != end || number == 0 || number > videoLinkArr.size()) return std::nullopt;
  return videoLinkArr[number - 1];
}

void DetailsDivideViewController::checkEnvironmentBeforePlay(PlaySerialButton& button) {
  // An unset connection check counts as no connection, so the tap ends here.
  if (!services_.isConnection || !services_.isConnection()) {
    if (services_.netNotGood) services_.netNotGood();
    return;
  }
  const std::string key = videoID + button.serialID;
  const std::optional<std::string> kind = services_.whichKindNetName ? services_.whichKindNetName() : std::nullopt;
  if (kind && *kind == "ReachableViaWWAN") {
    // Only this episode's own record counts as on the device, never another film's under the
    // same digits.
    const std::string name = episodeName(button.serialID);
    const std::string link = linkOf(button.serialID).value_or("");
    // The download status alone is not enough, as it is looked up by the joined key; the record
    // under that key, in the downloads or the history, must also match this episode's name or
    // link.
    const bool onDevice =
        app::Utility::downLoadStatus(key) && (recordIsEpisode(app::RecordStore::downloads().record(key), name, link) ||
                                              recordIsEpisode(app::RecordStore::history().record(key), name, link));
    if (!onDevice) {
      // The alert's answer brings only a button index, so the episode is remembered here for
      // playSingleVideo to pick up.
      btnTagStr = button.serialID;
      costAlert_ = std::make_shared<ui::AlertView>(
          "", kCostAlertText, std::static_pointer_cast<DetailsDivideViewController>(shared_from_this()), "退出",
          std::vector<std::string>{"继续观看"});
      costAlert_->setIdentifier("details.episodeCostAlert");
      costAlert_->show();
      return;
    }
  }
  btnTagStr = button.serialID;
  if (button.isSelected()) return;
  // The start may run the whole film: the button stays alive for it.
  auto keep = std::static_pointer_cast<PlaySerialButton>(button.shared());
  // The selected state doubles as a guard: while playSingleVideo is still running, another tap on
  // this button returns at the check above.
  keep->setSelected(true);
  playSingleVideo();
  keep->setSelected(false);
}

// Cancelling leaves the episode unplayed. Otherwise the alert is dismissed first and without
// animation, because the play call may not return until the film has ended.
void DetailsDivideViewController::alertViewClickedButton(ui::AlertView& alert, int buttonIndex) {
  if (buttonIndex == alert.cancelButtonIndex()) return;
  alert.dismiss(buttonIndex, false);
  playSingleVideo();
}

// Plays the episode named by btnTagStr. Nothing happens while isPlay is set, when there are fewer
// than two links, or when the number has no link.
void DetailsDivideViewController::playSingleVideo() {
  if (isPlay) return;
  const std::optional<std::string> link = linkOf(btnTagStr);
  if (videoLinkArr.size() < 2 || !link) return;
  videoPressName = episodeName(btnTagStr);
  videoLinkStr = *link;
  // Another site's "http" link opens its web page and nothing more; the own source's links
  // play whatever their scheme.
  const bool own = thirdPartName == app::kOwnSourceName;
  const bool webPage = !own && details_roads::isWebLink(videoLinkStr);
  if (webPage)
    ui::NotificationCenter::defaultCenter().post(kHTML5PlayNotify, screen_,
                                                 ui::Dictionary{{kHTML5VideoLinkKey, videoLinkStr}});
  app::Utility::mobLogEvent("DetailPlay", videoPressName);
  // Must come before the request below, which reads the serial ID and position it sets. Its result
  // is not used: an episode whose record was refused still plays, from position 0.
  initVideoHistoryPlist(btnTagStr);
  // For another source the road ends here with the record step done; isPlay stays false, so the
  // next tap is not held back.
  if (!own) return;
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // Set before the delegate is called, so a second start during that call is refused. It is set
  // only once a delegate is known to exist, and the screen's kNotPlayNotify clears it.
  isPlay = true;
  delegate->willPlaySingleVideo(ui::Dictionary{{kLinkKey, videoLinkStr},
                                               {kSerialIDKey, videoSerialID},
                                               {kNameKey, videoPressName},
                                               {kPlayTimeKey, videoPlayTimeDou},
                                               {kPressNumKey, btnTagStr}});
}

bool DetailsDivideViewController::initVideoHistoryPlist(const std::string& episode) {
  videoSerialID = videoID + episode;
  // Cleared before the early returns, so an episode that fails a check below does not inherit the
  // position of the one played before.
  videoPlayTimeDou = 0;
  if (!app::AppFolders::isSafeFilmId(videoID)) return false;
  const std::string name = episodeName(episode);
  const std::string link = linkOf(episode).value_or(videoLinkStr);
  app::RecordStore history = app::RecordStore::history();
  const ui::Value stored = history.record(videoSerialID);
  if (!stored.isNull() && !recordIsEpisode(stored, name, link)) {
    // Another film's record under the same digits: it is left as it is, and its position is
    // not this episode's.
    std::fprintf(stderr, "episode record %s belongs to another film; not written\n", videoSerialID.c_str());
    return false;
  }
  // Read only after the ownership check, since the position is looked up by the same key that
  // another film's record could hold.
  videoPlayTimeDou = app::Utility::timeVideoPlay(videoSerialID);
  ui::Dictionary record{{app::kCategoryVideoImageLink, videoImageLink},
                        {app::kDetailsVideoName, videoPressName.empty() ? name : videoPressName},
                        {app::kDetailsVideoLink, videoLinkStr},
                        {app::kDetailsVideoDate, videoDate},
                        {app::kDetailsPartName, thirdPartName}};
  return history.addOrRefreshDate(videoSerialID, record);
}

// The grid is the delegate of the strip's scroll view and passes the drag and its end on to the
// strip's controller.
void DetailsDivideViewController::scrollViewWillBeginDragging(ui::ScrollView&) {
  if (serialDivideViewController) serialDivideViewController->willBeginDragging();
}

void DetailsDivideViewController::scrollViewDidEndDecelerating(ui::ScrollView&) {
  if (serialDivideViewController) serialDivideViewController->didEndDecelerating();
}

std::vector<std::shared_ptr<PlaySerialButton>> DetailsDivideViewController::episodeButtons() const {
  // Before the view is loaded the answer is an empty list, so asking for the buttons does not
  // reach view().
  if (!isViewLoaded()) return {};
  return const_cast<DetailsDivideViewController*>(this)->view()->subviewsOfType<PlaySerialButton>();
}

std::vector<std::shared_ptr<DivideButton>> DetailsDivideViewController::rangeButtons() const {
  return serialDivideViewController ? serialDivideViewController->rangeButtons()
                                    : std::vector<std::shared_ptr<DivideButton>>{};
}

}  // namespace screens
