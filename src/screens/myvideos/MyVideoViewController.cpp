/*
 * Runs the my-videos tab by swapping one list controller at a time into its view and carrying
 * messages between the bar buttons and that list. A segment tap hands its tag to
 * selectedRelatedTableViewController, which drops the old list, builds the new one and records its
 * index in segmentControlTag; the empty-state, delete and appearance code read that index later.
 * The delete and edit buttons reach the list through notifications, and those coming back are
 * answered with a picture, a storage bar or a pushed screen. viewDidLoad has to fill the segment
 * before a list is selected, since the selection marks its buttons.
 */
#include "screens/myvideos/MyVideoViewController.h"

#include <cstdio>

#include "app/Utility.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "screens/common/InfoView.h"
#include "screens/myvideos/CollectionsTableViewController.h"
#include "screens/myvideos/HistoryTableViewController.h"
#include "screens/myvideos/OffLineTableViewController.h"
#include "ui/view/Image.h"
#include "ui/view/Label.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"
#include "ui/view/TableViewController.h"

namespace screens::myvideos {

namespace {

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

// word goes into the title of the delete sheet; emptyPicture names the empty-state picture and
// also ends its identifier, as in myvideos.empty.HistoryNo.
struct ListSpec {
  const char* word;
  const char* emptyPicture;
};
// The entries must stay in the order of kHistoryList, kCollectionList and kOffLineList (0, 1, 2),
// because those values are used as subscripts.
constexpr ListSpec kLists[] = {{"历史播放", "HistoryNo"}, {"收藏", "CollectionNo"}, {"下载", "DownloadNo"}};

}  // namespace

// ---- The segment ----------------------------------------------------------------------------

void SegmentControlViewController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 180, 30});
  root->setBackgroundColor(ui::Color::clear());
  root->setIdentifier("myvideos.segment");
  // The row order decides the tags, and a tag is later used as a list index, so the rows must
  // follow the list indices too. slot points at the member that button() hands out.
  const struct {
    std::shared_ptr<ui::Button>* slot;
    const char* normal;
    const char* hit;
    const char* id;
  } buttons[] = {{&historyBtn, "historyNormal", "historyHit", "myvideos.segment.history"},
                 {&collectionBtn, "collectionNormal", "collectionHit", "myvideos.segment.collection"},
                 {&offLineBtn, "downloadNormal", "downloadHit", "myvideos.segment.offline"}};
  int tag = 0;
  for (const auto& b : buttons) {
    // The frame reads tag before the next line raises it: the buttons land at x 0, 60 and 120 with
    // tags 0, 1 and 2 and fill the 180-point root.
    auto button = std::make_shared<ui::Button>(ui::Rect{tag * 60.0, 0, 60, 30});
    button->setTag(tag++);
    button->setImage(ui::Image::fromBundle(b.normal, "png"), ui::ControlStateNormal);
    button->setImage(ui::Image::fromBundle(b.hit, "png"), ui::ControlStateSelected);
    button->setIdentifier(b.id);
    root->addSubview(button);
    *b.slot = button;
  }
  setView(root);
}

// Answers null for an index outside the three lists, and for a valid one until loadView has filled
// the members. The tab dereferences the result unchecked, so it must stay in range and load the
// view first.
std::shared_ptr<ui::Button> SegmentControlViewController::button(int index) const {
  switch (index) {
    case kHistoryList: return historyBtn;
    case kCollectionList: return collectionBtn;
    case kOffLineList: return offLineBtn;
    default: return nullptr;
  }
}

// ---- The tab ---------------------------------------------------------------------------------

MyVideoViewController::~MyVideoViewController() = default;

void MyVideoViewController::loadView() {
  const ui::Size screen = ui::Screen::main().bounds().size;
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, screen.width, screen.height});
  root->setAutoresizingMask(ui::FlexibleSize);
  root->setIdentifier("myvideos.view");
  setView(root);
}

void MyVideoViewController::viewDidLoad() {
  // A picture that did not load tests false; the button then takes 50 x 30, so it still has an
  // area to tap.
  const ui::Image del = ui::Image::fromBundle("delete", "png");
  auto deleteBtn =
      std::make_shared<ui::Button>(ui::Rect{0, 0, del ? del.size().width : 50, del ? del.size().height : 30});
  deleteBtn->setBackgroundImage(del, ui::ControlStateNormal);
  deleteBtn->setIdentifier("myvideos.delete");
  deleteBtn->addAction(ui::ControlEventTouchUpInside, [this](ui::Control&) { cleanRelatedData(); });
  navigationItem().setRightBarButtonItem(ui::BarButtonItem::withCustomView(deleteBtn));
  // The edit toggle of the list shown, across the bar from the delete button; it reads "完成"
  // while that list edits.
  const ui::Image edit = ui::Image::fromBundle("edit", "png");
  editBtn = std::make_shared<ui::Button>(ui::Rect{0, 0, edit ? edit.size().width : 50, edit ? edit.size().height : 30});
  editBtn->setBackgroundImage(edit, ui::ControlStateNormal);
  editBtn->setBackgroundImage(ui::Image::fromBundle("editDone", "png"), ui::ControlStateSelected);
  editBtn->setIdentifier("myvideos.edit");
  editBtn->addAction(ui::ControlEventTouchUpInside, [this](ui::Control&) { editRelatedData(); });
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withCustomView(editBtn));

  segmentControlViewController = std::make_shared<SegmentControlViewController>();
  // Asking for the view makes the segment build its buttons. The loop below dereferences
  // button(i), so this has to come first.
  navigationItem().setTitleView(segmentControlViewController->view());
  for (int i = kHistoryList; i <= kOffLineList; ++i) {
    segmentControlViewController->button(i)->addAction(
        ui::ControlEventTouchUpInside, [this](ui::Control& c) { changeSegmentSelection(static_cast<ui::Button&>(c)); });
  }
  segmentControlTag = kOffLineList;

  // The first list is built in viewWillAppear, after these observers are in place, so what it
  // posts while loading is heard.
  observation_.observe(kDetailsShowNotify, [this](const ui::Notification& n) { collectionShowDetails(n); });
  observation_.observe(kCollectionViewRemoveNotify, [this](const ui::Notification&) { detailsViewRemove(); });
  observation_.observe(kMyVideoInfoShowNotify, [this](const ui::Notification& n) { showInfoView(n); });
  observation_.observe(kOfflineProgressChangeNotify, [this](const ui::Notification&) { showOfflineProgressBar(); });
  observation_.observe(kPushHtml5Notify, [this](const ui::Notification& n) { pushHTML5(n); });
}

// segmentControlTag outlives the list, so coming back from a pushed screen shows the same kind of
// list again, but as a new object that is out of edit mode.
void MyVideoViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (myVideosServices().hideTabBar) myVideosServices().hideTabBar(false);
  view()->setBackgroundColor(uiColor(app::Palette::colorForMyVideoTableBG()));
  selectedRelatedTableViewController(segmentControlTag);
}

void MyVideoViewController::changeSegmentSelection(ui::Button& sender) {
  selectedRelatedTableViewController(sender.tag());
}

// An index outside 0 to 2, kNoList included, leaves the present list as it is.
void MyVideoViewController::selectedRelatedTableViewController(int index) {
  if (index < kHistoryList || index > kOffLineList) return;
  // Every subview goes: the list, its empty-state picture and the storage bar.
  const std::vector<ui::ViewPtr> subviews = view()->subviews();
  // The loop walks a copy, because removing a view changes the parent's own collection of
  // subviews.
  for (const ui::ViewPtr& v : subviews) v->removeFromSuperview();
  if (list_) {
    list_->removeFromParentViewController();
    list_.reset();
  }
  std::shared_ptr<ui::ViewController> list;
  switch (index) {
    case kHistoryList: list = std::make_shared<HistoryTableViewController>(); break;
    case kCollectionList: list = std::make_shared<CollectionsTableViewController>(); break;
    default: list = std::make_shared<OffLineTableViewController>(); break;
  }
  list_ = list;
  // Shown once the notifications of its first row count can find the tab's state.
  for (int i = kHistoryList; i <= kOffLineList; ++i) segmentControlViewController->button(i)->setSelected(i == index);
  if (editBtn) editBtn->setSelected(false);  // a new list starts out of edit mode
  // showInfoView drops a notification whose value differs from this tag, so it is set before the
  // list's view is asked for. With the tag still 0, the favourites list's empty-state post (value
  // 1) would be lost.
  segmentControlTag = index;
  addChildViewController(list);
  ui::Rect frame = view()->bounds();
  // Leaves room for the storage bar: in a view 400 points high the list ends at 381, where the bar
  // begins.
  if (index == kOffLineList) frame.size.height -= kStorageBarHeight;
  const ui::ViewPtr& listView = list->view();
  listView->setFrame(frame);
  listView->setBackgroundColor(ui::Color::clear());
  // Index 0 keeps the list beneath an empty-state picture or storage bar that its first
  // notifications may already have added.
  view()->insertSubview(listView, 0);
}

// Identifies the list from the views really on screen: it asks for the controller owning each
// subview and tests its class. A null or other owner fails the three casts and leaves found alone.
// As a side effect a match renews cleanSectionTitle, which cleanRelatedData needs for its sheet;
// without a match the old title stays and kNoList comes back.
int MyVideoViewController::findChildOnMyVideoViewController() {
  int found = kNoList;
  for (const ui::ViewPtr& v : view()->subviews()) {
    ui::ViewController* owner = app::ViewHelpers::viewController(v.get());
    if (dynamic_cast<HistoryTableViewController*>(owner)) found = kHistoryList;
    else if (dynamic_cast<CollectionsTableViewController*>(owner)) found = kCollectionList;
    else if (dynamic_cast<OffLineTableViewController*>(owner)) found = kOffLineList;
  }
  if (found != kNoList) cleanSectionTitle = kLists[found].word;
  return found;
}

void MyVideoViewController::cleanRelatedData() {
  const int shown = findChildOnMyVideoViewController();
  switch (shown) {
    case kHistoryList: hasDataToDel = app::Utility::hasHistoryData(); break;
    case kCollectionList: hasDataToDel = app::Utility::hasCollectionData(); break;
    case kOffLineList: hasDataToDel = app::Utility::hasOfflineData(); break;
    default: hasDataToDel = false; break;
  }
  // With no records to remove, no sheet appears.
  if (!hasDataToDel) return;
  // The sheet's title names the list: its format's "%@" stands for the list's name.
  const std::string format = kSheetTitleFormat;
  // For favourites the marker is replaced by 收藏, giving 删除全部视频收藏记录; the 2 skips the marker's two
  // characters. A format without the marker is used unchanged.
  const size_t at = format.find("%@");
  const std::string title =
      at == std::string::npos ? format : format.substr(0, at) + cleanSectionTitle + format.substr(at + 2);
  // The sheet gets a weak reference, so an open sheet does not keep the tab alive.
  // shared_from_this requires the tab itself to be owned by a shared_ptr.
  auto self = std::static_pointer_cast<MyVideoViewController>(shared_from_this());
  auto sheet = std::make_shared<ui::ActionSheet>(title, std::weak_ptr<ui::ActionSheetDelegate>(self), kSheetCancel,
                                                 kSheetDelete);
  sheet->setIdentifier("myvideos.sheet");
  sheet->showInView(view().get());
}

// Button 0 is the one that deletes; another index leaves the records alone.
void MyVideoViewController::actionSheetClickedButton(ui::ActionSheet&, int buttonIndex) {
  if (buttonIndex == 0) cleanChildDataWith(segmentControlTag);
}

// The tab removes nothing itself: it posts the name belonging to the list index, and the range
// check keeps kNoList (999) from being used as a subscript.
void MyVideoViewController::cleanChildDataWith(int index) {
  const char* names[] = {kHistoryDeleteAllNotify, kCollectionDeleteAllNotify, kOffLineDeleteAllNotify};
  if (index < kHistoryList || index > kOffLineList) return;
  ui::NotificationCenter::defaultCenter().post(names[index]);
}

void MyVideoViewController::editRelatedData() {
  ui::NotificationCenter::defaultCenter().post(
      kEditChildViewCtrlRowNotify, nullptr,
      ui::Dictionary{{kEditChildViewCtrlRowKey, findChildOnMyVideoViewController()}});
  // The button tells what the list's table now does.
  auto list = std::dynamic_pointer_cast<ui::TableViewController>(list_);
  // Read back after the post, so this relies on the list having switched its table while the post
  // ran. Without a table list the button goes back to unselected.
  if (editBtn) editBtn->setSelected(list && list->tableView()->isEditing());
}

// A value for a list other than the selected one is ignored, so a late post cannot put the wrong
// picture up. The range check also guards the subscripts into kLists.
void MyVideoViewController::showInfoView(const ui::Notification& note) {
  const int v = note[kMyVideoInfoShowKey].intValue();
  if (v != segmentControlTag || v < kHistoryList || v > kOffLineList) return;
  const ui::Rect f = view()->frame();
  auto info = InfoView::show(view(), kLists[v].emptyPicture, {f.size.width / 2, f.size.height / 2});
  if (info) info->setIdentifier(std::string("myvideos.empty.") + kLists[v].emptyPicture);
}

// Builds a new bar on each notification after taking the old one out, so repeated progress changes
// do not stack bars.
void MyVideoViewController::showOfflineProgressBar() {
  const std::vector<ui::ViewPtr> subviews = view()->subviews();
  for (const ui::ViewPtr& s : subviews) {
    // typeid matches the exact class; a bar of a derived class would not be found and would stay.
    if (typeid(*s) == typeid(OfflineProgressView)) s->removeFromSuperview();
  }
  const double w = view()->frame().size.width, h = view()->frame().size.height;
  auto bar = std::make_shared<OfflineProgressView>(ui::Rect{0, h - kStorageBarHeight, w, kStorageBarHeight});
  bar->setIdentifier("myvideos.storage");
  bar->setBackgroundColor(uiColor(app::Palette::colorForOfflineProgressBarViewBG()));
  const MyVideosServices& s = myVideosServices();
  const double freeShare = s.freePercent ? s.freePercent() : 0;
  // With a width of 320 and a free share of 0.25 this part is 240 wide. Without the service the
  // share is 0 and the bar shows as full.
  auto used = std::make_shared<ui::View>(ui::Rect{0, 0, usedWidth(w, freeShare), kStorageBarHeight});
  used->setIdentifier("myvideos.storage.used");
  used->setBackgroundColor(uiColor(app::Palette::colorForUsedProgressBarViewBG()));
  bar->addSubview(used);
  auto label = std::make_shared<ui::Label>(ui::Rect{0, 0, w, kStorageBarHeight});
  label->setIdentifier("myvideos.storage.text");
  label->setBackgroundColor(ui::Color::clear());
  label->setText(s.usedAndFreeText ? s.usedAndFreeText() : "");
  label->setTextColor(uiColor(app::Palette::colorForTextProgressBarViewBG()));
  label->setFont(ui::Font::named("Helvetica", 12));
  label->setTextAlignment(ui::TextAlignment::Center);
  // Added after the used part so that the text is drawn over it.
  bar->addSubview(label);
  view()->addSubview(bar);
}

void MyVideoViewController::collectionShowDetails(const ui::Notification& note) {
  const MyVideosServices& s = myVideosServices();
  // A missing isConnection service counts as connected; only a definite no stops here.
  if (s.isConnection && !s.isConnection()) {
    if (s.netNotGood) s.netNotGood();
    return;
  }
  const std::string* keyText = note[kDetailsVideoIDKey].string();
  if (!keyText) return;
  const std::string* which = note[kHistoryOrCollectionKey].string();
  // Anything but kCollectionPost, a missing value included, is looked up in the history.
  const bool history = !(which && *which == kCollectionPost);
  app::RecordStore store = history ? app::RecordStore::history() : app::RecordStore::collection();
  const ui::Value record = store.record(*keyText);
  // Only a history record that was found has its key reduced: key 98712 with a name ending in .12
  // opens film 987. A favourite's key, or a key without a record, is passed on as it is.
  const std::string filmId = history && !record.isNull() ? recoverFilmId(*keyText, record) : *keyText;
  if (s.openDetails) s.openDetails(navigationController(), filmId, record, history);
}

void MyVideoViewController::pushHTML5(const ui::Notification& note) {
  const std::string* link = note[kPushHtml5Key].string();
  const MyVideosServices& s = myVideosServices();
  if (!link || !s.makeWebPage || !navigationController()) return;
  std::shared_ptr<ui::ViewController> page = s.makeWebPage(*link);
  if (!page) return;
  // Set before the push, so that the tab bar goes away as the page comes in; viewWillAppear asks
  // for the bar again on return.
  page->setHidesBottomBarWhenPushed(true);
  navigationController()->pushViewController(page, true);
}

// Turns the removal notice into the reload notice, so the tab needs no pointer to the list that
// should refresh.
void MyVideoViewController::detailsViewRemove() {
  ui::NotificationCenter::defaultCenter().post(kCollectionReloadNotify);
}

}  // namespace screens::myvideos
