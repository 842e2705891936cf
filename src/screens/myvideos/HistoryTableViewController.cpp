/*
 * Lists the stored history records as rows and plays, opens or deletes them. readVideoHistoryPlist
 * loads the store into userHistoryDic and derives the row order in userHistoryKeyArr; the table
 * callbacks turn a row into its record key through that array, so the two are refilled together. A
 * tap on a row's play button goes to historyVideoPlay, which keeps the choice in the history
 * fields, checks the network and ends in playHistoryCellVideo, directly or through the cost
 * alert's answer. Deletions work on a fresh read of the store, then reread and reload the table.
 */
#include "screens/myvideos/HistoryTableViewController.h"

#include <cstdio>
#include <set>

#include "app/Utility.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/shell/AppDelegate.h"
#include "port/PortLog.h"
#include "screens/myvideos/MyVideosShared.h"
#include "ui/RunLoop.h"
#include "ui/view/Font.h"

namespace screens::myvideos {

namespace {

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

std::string fill(const char* format, const std::string& value) {
  // Only the first "%@" is replaced, and the format must contain one: without it find returns npos
  // and replace throws std::out_of_range.
  std::string text = format;
  text.replace(text.find("%@"), 2, value);
  return text;
}

// A product link here is one that names the product's film scheme (a record without a link
// counts as one).
bool showsAsProduct(const ui::Value& record) {
  // The pointer is null when the record holds no link string, and that case returns true before
  // the search is tried.
  const ui::Value& link = record[app::kDetailsVideoLink];
  const std::string* text = link.string();
  return !text || text->find("vxfilm") != std::string::npos;
}

}  // namespace

// The logo lies inside the detail label's own strip: the label runs from x 95 to 305 and the logo
// from 139 to 173, over the run of blanks in kSourceText. Moving either one, or changing those
// blanks or the font size, makes the text and the logo collide.
HistoryCell::HistoryCell() {
  cellDetailLabel = std::make_shared<ui::Label>(ui::Rect{95, 60, 210, 20});
  cellDetailLabel->setBackgroundColor(ui::Color::clear());
  cellDetailLabel->setTextColor(uiColor(app::Palette::colorForHistoryCellDetailLabel()));
  cellDetailLabel->setFont(ui::Font::system(13));
  cellImageThirdPart = std::make_shared<ui::ImageView>(ui::Rect{139, 61, 34, 18});
  // The source logos are drawn for the chooser's upright tiles: here each keeps its shape.
  cellImageThirdPart->setContentMode(ui::ContentMode::ScaleAspectFit);
  contentView()->addSubview(cellDetailLabel);
  contentView()->addSubview(cellImageThirdPart);
}

HistoryTableViewController::HistoryTableViewController() = default;

HistoryTableViewController::~HistoryTableViewController() {
  // The alert can outlive this controller while it is on screen, so its delegate is cleared here
  // to keep a late button press from reaching a destroyed object.
  if (costAlert_) costAlert_->setDelegate({});
}

void HistoryTableViewController::viewDidLoad() {
  fmdbTool_ = std::make_shared<app::FMDBTool>();
  isPlay = false;
  tableView()->setIdentifier("history.table");
  tableView()->setSeparatorStyle(ui::TableViewSeparatorStyle::None);
  tableView()->setRowHeight(MyVideoCell::kRowHeight);
  readVideoHistoryPlist();
  // Both handlers capture a bare this, so they must not outlast the controller; the observation is
  // a member for that reason and goes when the controller does.
  observation_.observe(kEditChildViewCtrlRowNotify, [this](const ui::Notification& n) { editTableView(n); });
  observation_.observe(kHistoryDeleteAllNotify, [this](const ui::Notification&) { deleteAllHistoryVideoItems(); });
}

void HistoryTableViewController::viewDidAppear(bool animated) {
  ui::TableViewController::viewDidAppear(animated);
  // Edit mode does not survive leaving the page: coming back ends it, without animation, before
  // the records are read again.
  if (tableView()->isEditing()) tableView()->setEditing(false, false);
  readVideoHistoryPlist();
}

// Rebuilds the records and the row order from the store. With A dated 1 May, B dated 3 May and C
// undated, the rows become B, A, C. Callers that change the store call this first and reload the
// table after it, so that row numbers and keys agree again.
void HistoryTableViewController::readVideoHistoryPlist() {
  app::RecordStore store = app::RecordStore::history();
  userHistoryDic = store.read();
  // Newest first; records without a date come last, so every record has its row and no row
  // reads past the records.
  std::vector<std::pair<std::string, const ui::Value*>> dated;
  // The dated list holds pointers into userHistoryDic, so the dictionary must not change until the
  // sort is done.
  std::vector<std::string> undated;
  for (const auto& [id, record] : userHistoryDic) {
    if (record[app::kDetailsVideoDate].date()) dated.push_back({id, &record});
    else undated.push_back(id);
  }
  // The dereferences rely on the split above, which lets only records with a date in here. Equal
  // dates keep the dictionary's order, so rows do not swap places between two reads.
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
    return *(*a.second)[app::kDetailsVideoDate].date() > *(*b.second)[app::kDetailsVideoDate].date();
  });
  userHistoryKeyArr.clear();
  for (const auto& [id, record] : dated) userHistoryKeyArr.push_back(id);
  userHistoryKeyArr.insert(userHistoryKeyArr.end(), undated.begin(), undated.end());
}

// With no records it also posts the notification that carries this list's number, and it does so
// each time the table asks for the count, so a receiver must cope with repeats.
int HistoryTableViewController::numberOfRows(ui::TableView&, int) {
  if (userHistoryDic.empty()) {
    ui::NotificationCenter::defaultCenter().post(kMyVideoInfoShowNotify, nullptr,
                                                 ui::Dictionary{{kMyVideoInfoShowKey, kHistoryList}});
  }
  return static_cast<int>(userHistoryKeyArr.size());
}

// The order of the tests matters. The end marker wins over the source, so a finished film from
// another site also reads as watched to the end; next come unfinished films of other sites, which
// show their source; last, a product film shows its stored position, or the start time when none
// is stored.
std::string HistoryTableViewController::detailText(const ui::Value& record) {
  const ui::Value& position = record[app::kPlayTimeKey];
  const std::string* positionText = position.string();
  if (positionText && *positionText == app::kPlayTimeTail) return kWatchedAllText;
  if (!showsAsProduct(record)) return fill(kSourceText, recordText(record, app::kDetailsPartName));
  if (position.isNull()) return fill(kWatchedToText, app::kPlayTimeStart);
  return fill(kWatchedToText, recordText(record, app::kPlayTimeKey));
}

std::shared_ptr<ui::TableViewCell> HistoryTableViewController::cellForRow(ui::TableView& table,
                                                                          const ui::IndexPath& path) {
  auto cell = std::make_shared<HistoryCell>();
  // A row past the keys gets a blank cell instead of an out-of-range read.
  if (path.row < 0 || static_cast<size_t>(path.row) >= userHistoryKeyArr.size()) return cell;
  const std::string& key = userHistoryKeyArr[static_cast<size_t>(path.row)];
  const ui::Value& record = userHistoryDic[key];
  cell->setIdentifier("history.row." + key);
  cell->isEdit = table.isEditing();  // a row made while the list edits shows it too
  cell->cellLabel->setText(recordText(record, app::kDetailsVideoName));
  cell->cellDetailLabel->setText(detailText(record));
  cell->cellDetailLabel->setIdentifier("history.detail." + key);
  const std::string part = recordText(record, app::kDetailsPartName);
  // The same condition under which detailText gives the source line, so the logo never lies over a
  // "watched to" text. Change the two together.
  if (!showsAsProduct(record) &&
      !(record[app::kPlayTimeKey].string() && *record[app::kPlayTimeKey].string() == app::kPlayTimeTail)) {
    if (!part.empty()) cell->cellImageThirdPart->setImage(ui::Image::fromBundle(part, "png"));
  }
  cell->historyID = key;
  cell->cellHistoryLink = recordText(record, app::kDetailsVideoLink);
  cell->showPoster(key, recordText(record, app::kCategoryVideoImageLink));

  auto button = std::make_shared<HistoryPlayAtOnceButton>();
  button->historyVideoLink = cell->cellHistoryLink;
  button->historyVideoName = cell->cellLabel->text();
  button->historyVideoID = key;
  button->historyVideoThirdPart = part;
  button->setIdentifier("history.play." + key);
  // The action holds the list weakly: the list holds its table, the table its cells and a cell its
  // button, so a strong pointer here would close a cycle. The cast in the action is valid because
  // it is added to this button type alone.
  std::weak_ptr<HistoryTableViewController> weak =
      std::static_pointer_cast<HistoryTableViewController>(shared_from_this());
  button->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control& c) {
    if (auto self = weak.lock()) self->historyVideoPlay(static_cast<HistoryPlayAtOnceButton&>(c));
  });
  cell->addPlayButton(button);
  return cell;
}

// Starts the film of the tapped row, or hands its link on when it comes from another source. The
// three fields are filled first because playHistoryCellVideo reads them, possibly much later,
// after the cost alert is answered.
void HistoryTableViewController::historyVideoPlay(const HistoryPlayAtOnceButton& button) {
  historyVideoName = button.historyVideoName;
  historyVideoLink = button.historyVideoLink;
  historyVideoID = button.historyVideoID;
  const MyVideosServices& s = myVideosServices();
  // The source is decided by the record's part name here, while the row's text goes by its link.
  if (button.historyVideoThirdPart != app::kOwnSourceName) {
    ui::NotificationCenter::defaultCenter().post(kPushHtml5Notify, nullptr,
                                                 ui::Dictionary{{kPushHtml5Key, historyVideoLink}});
    return;
  }
  // Playback begins at 0 unless the stored setting reads exactly "1"; a missing value counts as
  // off.
  videoPlayTimeDou = 0;
  if (fmdbTool_ && fmdbTool_->queryPlayAtWhenData().value_or("") == "1")
    videoPlayTimeDou = app::Utility::timeVideoPlay(historyVideoID);
  // The playing item's key is set by the start itself, once the gates let it through.
  const bool local = app::Utility::downLoadStatus(historyVideoID);
  if (s.isConnection && !s.isConnection() && !local) {
    if (s.netNotGood) s.netNotGood();
    return;
  }
  const std::optional<std::string> kind = s.whichKindNetName ? s.whichKindNetName() : std::nullopt;
  if (kind && *kind == "ReachableViaWWAN" && !local) {
    // Nothing plays yet: the choice waits in the fields until alertViewClickedButton. The member
    // keeps the alert reachable, so the destructor can detach it.
    costAlert_ = std::make_shared<ui::AlertView>(
        "", kCostAlertText, std::static_pointer_cast<HistoryTableViewController>(shared_from_this()), "退出",
        std::vector<std::string>{"继续观看"});
    costAlert_->setIdentifier("history.costAlert");
    costAlert_->show();
    return;
  }
  // Copied because the start may return only after playback, and by then a tap on another row may
  // have changed historyVideoName.
  const std::string name = historyVideoName;
  playHistoryCellVideo();
  if (s.mobLogEvent) s.mobLogEvent("MyHistoryHit", name);
}

void HistoryTableViewController::alertViewClickedButton(ui::AlertView& alert, int buttonIndex) {
  // Index 0 is the "退出" button, which leaves the film unplayed.
  if (buttonIndex == 0) return;
  // Dismissed before the start, which may not return until playback ends and would otherwise leave
  // the alert up all that time.
  alert.dismiss(buttonIndex, false);
  playHistoryCellVideo();
}

// Lets one start through per kPlayReleaseSeconds, counted from the start and not from the end of
// playback. A tap at 0 s plays, one at 0.4 s is dropped, and one at 1.2 s is accepted again.
void HistoryTableViewController::playHistoryCellVideo() {
  if (isPlay) return;
  isPlay = true;
  // On the decoding path the start returns only when playback ends: the list stays alive till then.
  auto self = shared_from_this();
  const MyVideosServices& s = myVideosServices();
  std::weak_ptr<HistoryTableViewController> weak =
      std::static_pointer_cast<HistoryTableViewController>(shared_from_this());
  // The reset is queued first: on the decoding path the start returns only when playback ends.
  ui::RunLoop::postAfter(kPlayReleaseSeconds, [weak] {
    if (auto self = weak.lock()) self->isPlay = false;
  });
  if (s.startPlayback) s.startPlayback(historyVideoLink, historyVideoID, historyVideoName, videoPlayTimeDou);
}

void HistoryTableViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  table.deselectRow(path, false);
  if (path.row < 0 || static_cast<size_t>(path.row) >= userHistoryKeyArr.size()) return;
  const std::string& key = userHistoryKeyArr[static_cast<size_t>(path.row)];
  // The details receive the record key, so two rows with the same name still open their own films.
  ui::NotificationCenter::defaultCenter().post(
      kDetailsShowNotify, nullptr, ui::Dictionary{{kHistoryOrCollectionKey, kHistoryPost}, {kDetailsVideoIDKey, key}});
  const MyVideosServices& s = myVideosServices();
  if (s.mobLogEvent) s.mobLogEvent("MyHistoryHit", recordText(userHistoryDic[key], app::kDetailsVideoName));
}

void HistoryTableViewController::commitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                                    const ui::IndexPath& path) {
  if (style != ui::TableViewCellEditingStyle::Delete) return;
  if (path.row < 0 || static_cast<size_t>(path.row) >= userHistoryKeyArr.size()) return;
  deleteItem(userHistoryKeyArr[static_cast<size_t>(path.row)]);
}

// Removes one history record along with the data that nothing else needs. An offline item loses
// only its history record; the item being played also keeps its engine data and files.
void HistoryTableViewController::deleteItem(const std::string& key) {
  const MyVideosServices& s = myVideosServices();
  app::RecordStore store = app::RecordStore::history();
  ui::Dictionary others = store.read();
  const ui::Value* found = others.find(key);
  if (found) {
    // A copy, since the record is about to be removed from the dictionary that found points into.
    const ui::Value record = *found;
    others.remove(key);
    const ui::Dictionary downloads = app::RecordStore::downloads().read();
    if (downloads.contains(key)) {
      port::Logf(port::kLogInfo, "offline contains editVideoID,so do noting...\n");
    } else {
      const std::string link = recordText(record, app::kDetailsVideoLink);
      // An empty link never counts as playing, or a record without one would match a player that
      // has no link.
      const bool playing = s.playingLink && !link.empty() && s.playingLink() == link;
      // Engine data goes by link, not by record, so it is deleted only if no remaining history or
      // download record has the same link.
      if (app::Validators::downLoadStyle(link) == 1 && !playing && !linkSharedWith(link, others) &&
          !linkSharedWith(link, downloads) && s.deleteP2PData) {
        s.deleteP2PData(ui::Dictionary{{app::kOffLineDownLoadP2PArrKey, ui::Array{ui::Value(link)}}});
      }
      if (!playing) {
        ui::Dictionary owners = others;
        // The suffix keeps both records when an id is in both stores: history "77" and download
        // "77" become "77" and "77\n". Under one key the download would replace the history
        // record, and files only the latter names would lose their owner.
        for (const auto& [id, r] : downloads) owners.set(id + "\n", r);  // never a history key
        afterHttpStopped([record, owners] { removeOwnedFiles(record, owners); });
      }
    }
    store.removeRecords({key});
  }
  readVideoHistoryPlist();
  tableView()->reloadData();
}

void HistoryTableViewController::deleteAllHistoryVideoItems() {
  const MyVideosServices& s = myVideosServices();
  app::RecordStore store = app::RecordStore::history();
  const ui::Dictionary records = store.read();
  const ui::Dictionary downloads = app::RecordStore::downloads().read();
  const std::string playing = s.playingLink ? s.playingLink() : std::string();
  ui::Array links;
  std::set<std::string> seen;
  for (const auto& [id, record] : records) {
    // Offline items keep their data here too. Only the downloads count as owners in this loop,
    // because every history record is going.
    if (downloads.contains(id)) continue;
    const std::string link = recordText(record, app::kDetailsVideoLink);
    if (link == playing) continue;
    if (app::Validators::downLoadStyle(link) == 1) {
      // Several records can share one link; seen lets it into the list once, and the engine gets
      // all links in a single call.
      if (!linkSharedWith(link, downloads) && seen.insert(link).second) links.push_back(ui::Value(link));
    } else {
      afterHttpStopped([record = record, downloads] { removeOwnedFiles(record, downloads); });
    }
  }
  if (!links.empty() && s.deleteP2PData) s.deleteP2PData(ui::Dictionary{{app::kOffLineDownLoadP2PArrKey, links}});
  // Empties the whole history, including the records whose data the loop spared.
  store.removeAll();
  readVideoHistoryPlist();
  tableView()->reloadData();
}

void HistoryTableViewController::editTableView(const ui::Notification& note) {
  // The notification carries the number of the list it is meant for; those for other lists are
  // ignored.
  if (note[kEditChildViewCtrlRowKey].intValue() != kHistoryList) return;
  ui::TableView& table = *tableView();
  // Read before setEditing, which comes last, so the visible cells already carry the new flag when
  // the table switches. Rows built later take it from the table in cellForRow.
  const bool entering = !table.isEditing();
  for (const auto& cell : table.visibleCells()) {
    ui::TableViewCell& shown = *cell;
    // An exact type match, which makes the cast below valid; a cell of a derived type would be
    // skipped.
    if (typeid(shown) != typeid(HistoryCell)) continue;
    auto& row = static_cast<HistoryCell&>(shown);
    row.isEdit = entering;
    row.setNeedsLayout();
  }
  table.setEditing(entering, false);
}

}  // namespace screens::myvideos
