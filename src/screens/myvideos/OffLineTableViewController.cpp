/*
 * Shows download records as table rows and turns taps, swipes and notifications into calls on the
 * transfer services. A repeating timer rereads the store into userDownloadDic and
 * userDownloadKeyArr and reloads the table, whose rows are then built anew by cellForRow and
 * fillCell. Editing, a showing delete button, leaving the screen and an empty list all stop that
 * timer. Tap, play and single delete look the record up in the store again instead of using those
 * copies, then call whichever functions myVideosServices() has set. Deleting halts the transfer
 * first, leaves the files to afterHttpStopped, and rereads the list once the records are gone.
 */
#include "screens/myvideos/OffLineTableViewController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "app/Utility.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/downloads/DownloadFiles.h"
#include "app/shell/AppDelegate.h"
#include "port/PortLog.h"
#include "screens/myvideos/MyVideosShared.h"
#include "ui/view/Font.h"

namespace screens::myvideos {

namespace {

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

// A field that yields no string matches nothing, so a false result for "0" does not mean the field
// is "1". That is why tapItem tests for each value separately.
bool isText(const ui::Value& record, const char* key, const char* text) {
  const std::string* s = record[key].string();
  return s && *s == text;
}

// An infinite or NaN percent counts as 0, which keeps the bar and the size text computed from it
// finite.
double percentOf(const ui::Value& record) {
  const double p = record[app::kDetailsVideoCompletePercent].doubleValue();
  return std::isfinite(p) ? p : 0;
}

// Separates the two kinds of transfer: links of style 1 belong to the engine, and playItem and the
// delete methods handle the rest as HTTP downloads.
bool isProductLink(const std::string& link) { return app::Validators::downLoadStyle(link) == 1; }

}  // namespace

// ---- The row ---------------------------------------------------------------------------------

OffLineCell::OffLineCell() {
  // These frames are starting values. Each layout pass recomputes the bar's width and the state
  // label's x and keeps their other coordinates, so a change to y or height belongs here.
  downloadProgressView = std::make_shared<ui::StripedProgressBar>(ui::Rect{95, 45, 205, 10});
  downloadProgressLabel = std::make_shared<ui::Label>(ui::Rect{95, 64, 120, 18});
  downloadStatusLabel = std::make_shared<ui::Label>(ui::Rect{215, 64, 90, 18});
  for (const auto& l : {downloadProgressLabel, downloadStatusLabel}) {
    l->setBackgroundColor(ui::Color::clear());
    l->setTextColor(uiColor(app::Palette::colorForOffLineCellProgressLabel()));
    l->setFont(ui::Font::system(13));
  }
  downloadStatusLabel->setTextAlignment(ui::TextAlignment::Right);
  contentView()->addSubview(downloadProgressView);
  contentView()->addSubview(downloadProgressLabel);
  contentView()->addSubview(downloadStatusLabel);
}

void OffLineCell::layoutSubviews() {
  // The list stops refreshing while the row shows its edit cover.
  if (isEdit) ui::NotificationCenter::defaultCenter().post(kOffLineTimerFreezeNotify);
  // The base class goes first, because the content frame read below has to be the one this pass
  // settles on.
  MyVideoCell::layoutSubviews();
  // The bar ends short of whatever takes the row's right side (the delete button of a swipe);
  // the state text keeps to the row's right edge when edit mode moves the content right.
  const ui::Rect content = contentView()->frame();
  const ui::Rect bar = downloadProgressView->frame();
  // Content 320 wide gives 320 - 95 - 20 = 205, the constructor's width; content 240 wide gives
  // 125. Below 115 the result would be negative, so it stops at 0.
  downloadProgressView->setFrame(
      {bar.x(), bar.y(), std::max(0.0, content.width() - bar.x() - kBarRightMargin), bar.height()});
  const ui::Rect state = downloadStatusLabel->frame();
  // The label's x counts from the content view, so content.x() is taken off again: content moved
  // right by 40 gives an x smaller by 40, and the label stays in place on the row.
  downloadStatusLabel->setFrame(
      {kRowWidth - content.x() - kStateRightMargin - state.width(), state.y(), state.width(), state.height()});
}

// ---- The list --------------------------------------------------------------------------------

OffLineTableViewController::OffLineTableViewController() = default;

// The timer repeats until it is invalidated. Its callback holds only a weak pointer, so it does
// not keep the controller alive and this destructor can run while the timer is still scheduled.
OffLineTableViewController::~OffLineTableViewController() {
  if (offLineVideoDataTimer) offLineVideoDataTimer->invalidate();
}

// shared_from_this() needs an object already owned by a shared_ptr, so this cannot be called from
// the constructor. The timer and the observers are set up in viewDidLoad instead.
std::weak_ptr<OffLineTableViewController> OffLineTableViewController::weakSelf() {
  return std::static_pointer_cast<OffLineTableViewController>(shared_from_this());
}

void OffLineTableViewController::viewDidLoad() {
  fmdbTool_ = std::make_shared<app::FMDBTool>();
  isPlay = false;
  tableView()->setIdentifier("offline.table");
  tableView()->setSeparatorStyle(ui::TableViewSeparatorStyle::None);
  tableView()->setRowHeight(MyVideoCell::kRowHeight);
  readVideoDownloadPlist();
  // The handlers capture a plain this and must not outlive the controller. observation_ is the
  // last member declared, so it is the first one destroyed, while the fields the handlers use
  // still exist.
  observation_.observe(kEditChildViewCtrlRowNotify, [this](const ui::Notification& n) { editTableView(n); });
  // Passing true rereads the store once more after the timer has stopped, so the rows show the
  // final state instead of the one from the last tick.
  observation_.observe(app::kOffLineAllFinishNotify, [this](const ui::Notification&) { stopRefreshTimer(true); });
  observation_.observe(kOffLineDeleteAllNotify, [this](const ui::Notification&) { deleteAllOffLineVideoItems(); });
  observation_.observe(kOffLineTimerFreezeNotify, [this](const ui::Notification&) { stopRefreshTimer(false); });
  observation_.observe(kOffLineTimerRecoveryNotify, [this](const ui::Notification&) { startRefreshTimer(); });
  startRefreshTimer();
}

void OffLineTableViewController::viewDidAppear(bool animated) {
  ui::TableViewController::viewDidAppear(animated);
  // Needed when the screen comes back, since viewWillDisappear stopped the timer. If one is
  // already running the call returns at once.
  startRefreshTimer();
  if (tableView()->isEditing()) tableView()->setEditing(false, false);
}

void OffLineTableViewController::viewWillDisappear(bool animated) {
  ui::TableViewController::viewWillDisappear(animated);
  stopRefreshTimer(false);
}

// Afterwards the key array and the dictionary have equally many entries and each key has its
// record. The row methods depend on that, as they index the array and look the key up in the
// dictionary.
void OffLineTableViewController::readVideoDownloadPlist() {
  app::RecordStore store = app::RecordStore::downloads();
  userDownloadDic = store.read();
  userDownloadKeyArr = store.idsByNumber();
  // The ids come from a second read: keep only those the dictionary holds, so a store changed
  // between the two reads never gives a row without its record.
  std::vector<std::string> kept;
  for (const std::string& id : userDownloadKeyArr)
    if (userDownloadDic.contains(id)) kept.push_back(id);
  // Differing sizes mean the id list missed a record, so the order is rebuilt from the dictionary
  // itself. With records 2, 10 and 11 but ids 2 and 10, kept has 2 entries against 3, and the
  // numeric sort gives 2, 10, 11 where a plain text sort would give 10, 11, 2.
  if (kept.size() != userDownloadDic.size()) {
    kept.clear();
    for (const auto& [id, record] : userDownloadDic) kept.push_back(id);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const std::string& a, const std::string& b) { return ui::compareNumeric(a, b) < 0; });
  }
  userDownloadKeyArr = std::move(kept);
}

void OffLineTableViewController::reloadOffLineInfoData() {
  readVideoDownloadPlist();
  tableView()->reloadData();
}

// Does nothing while a timer exists, so viewDidLoad, viewDidAppear and the recovery notification
// can each call it without two timers running side by side.
void OffLineTableViewController::startRefreshTimer() {
  if (offLineVideoDataTimer) return;
  std::weak_ptr<OffLineTableViewController> weak = weakSelf();
  offLineVideoDataTimer = ui::RunLoop::scheduleTimer(kRefreshSeconds, true, [weak](ui::Timer&) {
    if (auto self = weak.lock()) self->reloadOffLineInfoData();
  });
}

// May be called with no timer running. The pointer is cleared as well as invalidated, because
// startRefreshTimer takes a non-null pointer to mean that refreshing is still on.
void OffLineTableViewController::stopRefreshTimer(bool reload) {
  if (offLineVideoDataTimer) offLineVideoDataTimer->invalidate();
  offLineVideoDataTimer.reset();
  if (reload) reloadOffLineInfoData();
}

// Has side effects beyond counting: each query posts the progress notification, and an empty list
// also posts kMyVideoInfoShowNotify and stops the timer. That can happen inside the timer's own
// callback, since the callback reloads the table.
int OffLineTableViewController::numberOfRows(ui::TableView&, int) {
  ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
  if (userDownloadDic.empty()) {
    center.post(kMyVideoInfoShowNotify, nullptr, ui::Dictionary{{kMyVideoInfoShowKey, kOffLineList}});
    stopRefreshTimer(false);
  }
  center.post(kOfflineProgressChangeNotify);
  return static_cast<int>(userDownloadKeyArr.size());
}

// The first test that holds decides. A record without a speed reads as queued even if its action
// flag is "0", and a paused record reads as paused before its percent is looked at. fillCell picks
// font and colour by comparing with these same constants.
std::string OffLineTableViewController::stateText(const ui::Value& record) {
  if (record[app::kDetailsVideoDownloadSpeed].isNull()) return kQueuedText;
  if (isText(record, app::kDetailsVideoIsAction, "0")) return kPausedText;
  if (record[app::kDetailsVideoCompletePercent].intValue() == 100) return kFinishedText;
  // An engine transfer stores an empty speed text while nothing arrives.
  const std::string speed = recordText(record, app::kDetailsVideoDownloadSpeed);
  return speed.empty() ? kNoSpeedText : speed;
}

std::shared_ptr<ui::TableViewCell> OffLineTableViewController::cellForRow(ui::TableView& table,
                                                                          const ui::IndexPath& path) {
  auto cell = std::make_shared<OffLineCell>();
  cell->isEdit = table.isEditing();  // a row made while the list edits shows it too
  // A row outside the current list gets a bare cell, not a null pointer.
  if (path.row < 0 || static_cast<size_t>(path.row) >= userDownloadKeyArr.size()) return cell;
  const std::string& key = userDownloadKeyArr[static_cast<size_t>(path.row)];
  fillCell(*cell, key, userDownloadDic[key]);
  return cell;
}

void OffLineTableViewController::fillCell(OffLineCell& cell, const std::string& key, const ui::Value& record) {
  cell.setIdentifier("offline.row." + key);
  cell.cellLabel->setText(recordText(record, app::kDetailsVideoName));
  cell.downloadLinkStr = recordText(record, app::kDetailsVideoLink);
  cell.downloadID = key;

  auto button = std::make_shared<OfflinePlayAtOnceButton>();
  button->offLineVideoLink = cell.downloadLinkStr;
  button->offLineVideoName = cell.cellLabel->text();
  button->offLineVideoID = key;
  button->setIdentifier("offline.play." + key);
  std::weak_ptr<OffLineTableViewController> weak = weakSelf();
  // The key is captured by value, because the string it refers to lives in userDownloadKeyArr and
  // the next refresh replaces that array. The weak pointer avoids a cycle from the controller
  // through its table and button back to itself.
  button->addAction(ui::ControlEventTouchUpInside, [weak, key](ui::Control&) {
    if (auto self = weak.lock()) self->playItem(key, true);
  });
  cell.addPlayButton(button);
  cell.showPoster(key, recordText(record, app::kCategoryVideoImageLink));

  // The state text: a later matching line overrides an earlier one.
  ui::Label& state = *cell.downloadStatusLabel;
  // Default colour and font are set first; a running transfer, whose text is a speed, matches none
  // of the branches below and keeps them.
  state.setIdentifier("offline.state." + key);
  state.setTextColor(uiColor(app::Palette::colorForOffLineCellProgressLabel()));
  state.setFont(ui::Font::system(13));
  const double percent = percentOf(record);
  const std::string text = stateText(record);
  state.setText(text);
  if (text == kQueuedText) {
    state.setFont(ui::Font::named("Helvetica-Bold", 13));
  } else if (text == kPausedText) {
    state.setFont(ui::Font::named("Helvetica-Bold", 13));
    state.setTextColor(uiColor(app::Palette::colorForOffLineSuspend()));
    cell.downloadProgressView->pauseAnimation();
  } else if (text == kFinishedText) {
    state.setFont(ui::Font::named("Helvetica-Bold", 13));
    state.setTextColor(uiColor(app::Palette::colorForOffLineCellProgressLabelFinish()));
  }

  ui::Label& sizes = *cell.downloadProgressLabel;
  sizes.setIdentifier("offline.size." + key);
  const double size = record[app::kDetailsVideoSize].doubleValue();
  // Without a usable size the label stays empty. Otherwise it shows the received part and the
  // whole: a size of 800 at 25 percent formats 800 * 25 / 100 = 200, then 800. The clamp keeps the
  // first figure from exceeding the second.
  if (!record[app::kDetailsVideoSize].isNull() && record[app::kDetailsVideoSize].integerValue() != 0 &&
      std::isfinite(size) && size > 0) {
    sizes.setText(app::Utility::mediaSizeFix(size * std::clamp(percent, 0.0, 100.0) / 100) + "/" +
                  app::Utility::mediaSizeFix(size));
  }
  cell.downloadProgressView->setIdentifier("offline.bar." + key);
  cell.downloadProgressView->setProgress(percent / 100);
  // The percent is a floating-point number, so it is compared with a small tolerance instead of
  // exactly.
  if (std::fabs(percent - 100) < 1e-6) cell.downloadProgressView->stopAnimation();

  // Refreshing pauses while the delete button shows, since a reload would replace this row with a
  // new cell. The callback captures nothing and reaches the controller through the notifications
  // observed in viewDidLoad.
  cell.onDeleteConfirmation = [](bool showing) {
    ui::NotificationCenter::defaultCenter().post(showing ? kOffLineTimerFreezeNotify : kOffLineTimerRecoveryNotify);
  };
}

void OffLineTableViewController::willBeginEditingRow(ui::TableView& table, const ui::IndexPath& path) {
  auto* cell = dynamic_cast<OffLineCell*>(table.cellForRow(path).get());
  // The cast yields null both for a missing cell and for one of another type, so this one test
  // covers both.
  if (!cell) return;
  cell->cellLabel->setTextColor(uiColor(app::Palette::colorForCellLabelTitle()));
  cell->downloadProgressLabel->setTextColor(uiColor(app::Palette::colorForOffLineCellProgressLabel()));
  cell->downloadStatusLabel->setTextColor(uiColor(app::Palette::colorForOffLineCellStatusLabel()));
  // The record is found by the key the cell was filled with, not by the row number. A finished one
  // gets back the look that fillCell gives it, over the status colour just set.
  const ui::Value& record = userDownloadDic[cell->downloadID];
  if (record[app::kDetailsVideoCompletePercent].intValue() == 100) {
    cell->downloadStatusLabel->setTextColor(uiColor(app::Palette::colorForOffLineCellProgressLabelFinish()));
    cell->downloadStatusLabel->setFont(ui::Font::named("Helvetica-Bold", 13));
  }
}

void OffLineTableViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  table.deselectRow(path, false);
  if (path.row < 0 || static_cast<size_t>(path.row) >= userDownloadKeyArr.size()) return;
  tapItem(userDownloadKeyArr[static_cast<size_t>(path.row)]);
}

void OffLineTableViewController::tapItem(const std::string& key) {
  // Read afresh, because userDownloadDic can be a whole refresh interval old, or older while the
  // timer is stopped, and the choice below depends on the current flags.
  const ui::Value record = app::RecordStore::downloads().record(key);
  const std::string name = recordText(record, app::kDetailsVideoName);
  if (record.isNull()) std::fprintf(stderr, "no video item download\n");
  const MyVideosServices& s = myVideosServices();
  const bool downloading = isText(record, app::kDetailsVideoIsDownLoad, "1");
  const bool idle = isText(record, app::kDetailsVideoIsDownLoad, "0");
  const int percent = record[app::kDetailsVideoCompletePercent].intValue();
  const ui::Dictionary request{{app::kDetailsVideoName, name},
                               {app::kDetailsVideoLink, recordText(record, app::kDetailsVideoLink)},
                               {app::kDetailsVideoIDStr, key}};
  // The finished case comes before the waiting one, so a complete item plays whatever its action
  // flag says. At 40 percent and idle, action "1" only logs that the item waits, while "0" resumes
  // it. A record marked as downloading at 100 percent matches no branch.
  if (idle && percent == 100) {
    // Drops repeated taps while a tapped item is about to play: playItem sets the flag, starts
    // playback after one kPlayDelay and clears the flag after a second one, about two seconds in
    // all.
    if (isPlay) return;
    playItem(key, false);
  } else if (idle && isText(record, app::kDetailsVideoIsAction, "1")) {
    port::Logf(port::kLogInfo, "offline item %s waits its turn\n", key.c_str());
  } else if (downloading && percent < 100) {
    if (s.suspendDownLoad) s.suspendDownLoad(request);
  } else if (idle && isText(record, app::kDetailsVideoIsAction, "0")) {
    if (s.recoveryDownLoad) s.recoveryDownLoad(request);
  }
  if (s.mobLogEvent) s.mobLogEvent("MyOfflineHit", name);
}

void OffLineTableViewController::insertVideoItemToHistory(const std::string& key, const ui::Value& record) {
  const ui::Dictionary* fields = record.dictionary();
  if (!fields) return;
  ui::Dictionary copy = *fields;
  copy.remove(app::kDetailsVideoCompletePercent);
  app::RecordStore::history().update([&](ui::Dictionary& records) {
    // The old position is taken over before set() replaces that record, while old still points
    // into it. If there is no old position, the copy keeps whatever the download record had.
    if (const ui::Value* old = records.find(key)) {
      // The resume position belongs to the film, not to this copy.
      if (const ui::Value* position = (*old)[app::kPlayTimeKey].isNull() ? nullptr : &(*old)[app::kPlayTimeKey])
        copy.set(app::kPlayTimeKey, *position);
    }
    records.set(key, ui::Value(copy));
    return true;
  });
}

void OffLineTableViewController::playItem(const std::string& key, bool fromButton) {
  const ui::Value record = app::RecordStore::downloads().record(key);
  if (record.isNull()) {
    std::fprintf(stderr, "no video item downLoad\n");
    return;
  }
  const std::string name = recordText(record, app::kDetailsVideoName);
  const std::string link = recordText(record, app::kDetailsVideoLink);
  if (!fromButton) isPlay = true;
  double start = 0;
  // Playback starts at 0 unless the stored setting is "1"; a setting that cannot be read counts as
  // off.
  if (fmdbTool_ && fmdbTool_->queryPlayAtWhenData().value_or("") == "1") start = app::Utility::timeVideoPlay(key);
  insertVideoItemToHistory(key, record);
  // A product link plays through the engine (its finished cache file or the swarm); an HTTP
  // download from its output file, named by the downloader's rule.
  const std::string source = isProductLink(link) ? link : app::DownloadFiles::httpOutputPath(name, link);
  std::weak_ptr<OffLineTableViewController> weak = weakSelf();
  // Everything playback needs is captured by value, so a start already scheduled goes ahead even
  // if the controller is gone by then. Only clearing isPlay needs it alive.
  auto start_ = [weak, source, key, name, start] {
    const MyVideosServices& s = myVideosServices();
    if (s.startPlayback) s.startPlayback(source, key, name, start);
    ui::RunLoop::postAfter(kPlayDelay, [weak] {
      if (auto self = weak.lock()) self->isPlay = false;
    });
  };
  if (fromButton) {
    start_();
    if (myVideosServices().mobLogEvent) myVideosServices().mobLogEvent("OffinePlayBtnHit", name);
  } else {
    ui::RunLoop::postAfter(kPlayDelay, start_);
  }
}

void OffLineTableViewController::commitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                                    const ui::IndexPath& path) {
  if (style != ui::TableViewCellEditingStyle::Delete) return;
  if (path.row < 0 || static_cast<size_t>(path.row) >= userDownloadKeyArr.size()) return;
  deleteItem(userDownloadKeyArr[static_cast<size_t>(path.row)]);
}

void OffLineTableViewController::deleteItem(const std::string& key) {
  const MyVideosServices& s = myVideosServices();
  app::RecordStore store = app::RecordStore::downloads();
  ui::Dictionary others = store.read();
  const ui::Value* found = others.find(key);
  if (!found) {
    reloadOffLineInfoData();
    return;
  }
  // Copied before the removal, because found points into others. From here on others holds just
  // the remaining records, which the checks for shared links and files compare against.
  const ui::Value record = *found;
  others.remove(key);
  const std::string link = recordText(record, app::kDetailsVideoLink);
  const bool product = isProductLink(link);
  // A running item, engine or HTTP: the queue stops believing a transfer runs (the status poll
  // ends) and moves on to the next waiting item. An item the queue has just started is running
  // too, though its record says so only from its first status tick: left to run, the deleted
  // download went on (an HTTP one wrote its file again and was announced finished) and held the
  // queue.
  const bool transferring = s.isTransferring && s.isTransferring(key, link);
  if (record[app::kDetailsVideoIsDownLoad].intValue() == 1 || transferring) {
    if (s.freezeAndFindNext) s.freezeAndFindNext();
  } else {
    port::Logf(port::kLogInfo, "do nothing...\n");
  }
  // An empty link never counts as playing, so two missing links are not taken for a match.
  const bool playing = s.playingLink && !link.empty() && s.playingLink() == link;
  // The engine's data goes only if no remaining record has the same link and the film is not
  // playing, as either one would still need it.
  if (product && !playing && !linkSharedWith(link, others) && s.deleteP2PData) {
    s.deleteP2PData(ui::Dictionary{{app::kOffLineDownLoadP2PArrKey, ui::Array{ui::Value(link)}}});
  }
  // The files go once a transfer of them has stopped.
  if (!playing) afterHttpStopped([record, others] { removeOwnedFiles(record, others); });
  store.removeRecords({key});
  // Called after the removal, when the store no longer holds the deleted record.
  if (product && s.offLineDelItemFindNext) s.offLineDelItemFindNext();
  reloadOffLineInfoData();
  if (s.changeBadgeValueWhenEdit) s.changeBadgeValueWhenEdit();
}

void OffLineTableViewController::deleteAllOffLineVideoItems() {
  const MyVideosServices& s = myVideosServices();
  // The reload matters here: the links below are collected from userDownloadDic, which this call
  // has just brought up to date.
  stopRefreshTimer(true);
  // The transfers stop before their files go: the HTTP downloader, then the engine's tasks of
  // every film of the list, except the one that plays now.
  if (s.exitCurrentThread) s.exitCurrentThread();
  const std::string playing = s.playingLink ? s.playingLink() : std::string();
  ui::Array links;
  std::set<std::string> seen;
  for (const auto& [id, record] : userDownloadDic) {
    const std::string link = recordText(record, app::kDetailsVideoLink);
    // insert() reports whether the link is new, so records sharing a link send it once. With links
    // A, A and B, and B playing, the array ends up as A alone.
    if (!isProductLink(link) || link == playing || !seen.insert(link).second) continue;
    links.push_back(ui::Value(link));
  }
  if (!links.empty() && s.deleteP2PData) s.deleteP2PData(ui::Dictionary{{app::kOffLineDownLoadP2PArrKey, links}});
  app::RecordStore::downloads().removeAll();
  reloadOffLineInfoData();
  // Every plain file directly in the Caches folder goes, but the files of the film that plays
  // or streams now; folders stay. The HTTP downloader has stopped writing by then.
  const std::vector<std::string> spared =
      s.playingCachePrefixes ? s.playingCachePrefixes() : std::vector<std::string>();
  afterHttpStopped([spared] {
    const std::string caches = app::AppFolders::cachePath();
    std::vector<std::string> doomed;
    // Names are gathered first and unlinked afterwards, so the folder does not change while it is
    // being walked.
    app::AppFolders::forEachEntry(caches,
                                  [&](const std::filesystem::path& entry, const std::filesystem::file_status& st) {
                                    if (std::filesystem::is_directory(st)) return;
                                    const std::string name = entry.filename().string();
                                    // A file is spared if its name starts with one of the
                                    // prefixes: "abc" spares "abc.mp4". An empty prefix would
                                    // match each name and spare the whole folder, so it is
                                    // skipped.
                                    for (const std::string& prefix : spared)
                                      if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0) return;
                                    doomed.push_back(caches + "/" + name);
                                  });
    for (const std::string& path : doomed) {
      if (unlink(path.c_str()) != 0) std::fprintf(stderr, "video item %s not removed\n", path.c_str());
    }
  });
  if (s.setBadgeValueNil) s.setBadgeValueNil();
}

// Toggles edit mode, and only for notifications that name this list. Refreshing stops before the
// rows change and starts again on the way out.
void OffLineTableViewController::editTableView(const ui::Notification& note) {
  if (note[kEditChildViewCtrlRowKey].intValue() != kOffLineList) return;
  ui::TableView& table = *tableView();
  const bool entering = !table.isEditing();
  if (entering) stopRefreshTimer(false);
  else startRefreshTimer();
  // Only rows on screen need the flag set by hand; one created later takes it from the table in
  // cellForRow. The exact type test is what makes the static_cast below valid.
  for (const auto& cell : table.visibleCells()) {
    if (typeid(*cell) != typeid(OffLineCell)) continue;
    auto& row = static_cast<OffLineCell&>(*cell);
    row.isEdit = entering;
    row.setNeedsLayout();
  }
  table.setEditing(entering, false);
}

}  // namespace screens::myvideos
