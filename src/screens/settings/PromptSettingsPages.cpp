/*
 * Builds three table pages whose rows show and change stored settings. Each viewDidLoad opens the
 * settings store and fills the row titles, and the two pages with a radio choice also load that
 * choice into select_. When the table asks for a row, cellForRow reads the switch state from the
 * store at that moment, and a flipped switch goes through target() to a page method that writes it
 * straight back. A tapped choice row updates select_, stores it and reloads the table. Rows can be
 * built only after viewDidLoad, because cellForRow uses fmdbTool_ unchecked.
 */
#include "screens/settings/PromptSettingsPages.h"

#include "app/shell/UsageStats.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "ui/Bundle.h"
#include "ui/Sound.h"

namespace screens::settings {

namespace {

// Gives a page's own shared pointer with its concrete type, so target() can match it to the member
// function's class. The page must already be owned by a shared_ptr, so this cannot be used from a
// constructor.
template <class Page>
std::shared_ptr<Page> self(Page* p) {
  return std::static_pointer_cast<Page>(p->shared_from_this());
}

// Reuses or creates a cell and sets its whole look again either way, since a dequeued cell still
// carries what its last row put there. The caller adds the text, accessory and identifier
// afterwards.
std::shared_ptr<ui::TableViewCell> plainCell(ui::TableView& table, const char* id, ui::TableViewCellStyle style) {
  auto cell = table.dequeueReusableCell(id);
  if (!cell) cell = std::make_shared<ui::TableViewCell>(style, id);
  cell->textLabel()->setTextColor(look::rowText());
  cell->textLabel()->setFont(look::rowFont());
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  auto bg = ui::View::make<ui::View>();
  bg->setBackgroundColor(look::rowBackground());
  cell->setBackgroundView(bg);
  // Drops the switch or radio mark of the row that used this cell before. Both sections of a page
  // share one reuse identifier, so a switch could otherwise turn up in a choice row.
  cell->setAccessoryView(nullptr);
  return cell;
}

// Wires a switch to a member of the page, skipped once the page is gone.
template <class Page>
void target(const std::shared_ptr<ui::Switch>& s, const std::shared_ptr<Page>& page, void (Page::*fn)(ui::Switch&)) {
  // The switch sits in the page's own table, so a strong pointer held by its action would keep the
  // page alive through its own view.
  std::weak_ptr<Page> weak = page;
  s->addAction(ui::ControlEventValueChanged, [weak, fn](ui::Control& c) {
    if (auto p = weak.lock()) ((*p).*fn)(static_cast<ui::Switch&>(c));
  });
}

// The stored form of a switch. look::isOn reads it back as a number, so "1" is on and "0" is off.
std::string flag(bool on) { return on ? "1" : "0"; }

}  // namespace

// ---- No auto-lock ----------------------------------------------------------------------------

NoAutoLockViewController::NoAutoLockViewController() : SettingsTablePage("noautolock-title") {}

void NoAutoLockViewController::viewDidLoad() {
  // The store and the titles are set before the base call, so a row request made during that call
  // would already find them.
  fmdbTool_ = std::make_shared<app::FMDBTool>();
  list_ = {"禁止播放时自动锁屏", "禁止下载时自动锁屏"};
  SettingsTablePage::viewDidLoad();
}

void NoAutoLockViewController::viewWillAppear(bool animated) {
  SettingsTablePage::viewWillAppear(animated);
  tableView()->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
  tableView()->setOpaque(false);
  tableView()->setBackgroundView(nullptr);
}

int NoAutoLockViewController::numberOfRows(ui::TableView&, int) { return static_cast<int>(list_.size()); }

// Row 0 is the playing switch and row 1 the downloading switch; the query, the identifier and the
// handler are all picked by that one test, so a third title in list_ would be wired as a second
// download row.
std::shared_ptr<ui::TableViewCell> NoAutoLockViewController::cellForRow(ui::TableView& table,
                                                                        const ui::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<MoreTableCell>(table.dequeueReusableCell(MoreTableCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<MoreTableCell>();
  cell->textLabel()->setTextColor(look::rowText());
  cell->textLabel()->setFont(look::rowFont());
  cell->textLabel()->setText(list_[static_cast<size_t>(path.row)]);
  // Kind 2 keeps the highlight band off the row and leaves the accessory alone, so the switch set
  // below stays in place.
  cell->setKind(2);
  const bool play = path.row == 0;
  // A new switch is made each time the row is built, so actions do not pile up on a reused one.
  auto s =
      look::makeSwitch(look::isOn(play ? fmdbTool_->queryLockScreenData() : fmdbTool_->queryDownloadLockScreenData()),
                       play ? "settings.lockplay" : "settings.lockdownload");
  target(s, self(this),
         play ? &NoAutoLockViewController::updateSwitchNoPlayAutoLock
              : &NoAutoLockViewController::updateSwitchNoDownloadAutoLock);
  cell->setAccessoryView(s);
  return cell;
}

void NoAutoLockViewController::updateSwitchNoPlayAutoLock(ui::Switch& s) {
  fmdbTool_->updateLockScreenData(flag(s.isOn()));
}

void NoAutoLockViewController::updateSwitchNoDownloadAutoLock(ui::Switch& s) {
  fmdbTool_->updateDownloadLockScreenData(flag(s.isOn()));
}

// ---- Prompt ------------------------------------------------------------------------------------

InfoCueViewController::InfoCueViewController() : SettingsTablePage("inforcue-title") {}

void InfoCueViewController::viewDidLoad() {
  fmdbTool_ = std::make_shared<app::FMDBTool>();
  sections_ = {"提示类型", "提示音"};
  infoCueList_ = {"震动提醒", "声音提醒"};
  soundCueList_ = {"默认音", "三全音", "口哨"};
  // With nothing stored this is 0, which marks the first tone.
  select_ = look::intValue(fmdbTool_->querySoundCueData());
  SettingsTablePage::viewDidLoad();
}

int InfoCueViewController::numberOfRows(ui::TableView&, int section) {
  return static_cast<int>(section == 0 ? infoCueList_.size() : soundCueList_.size());
}

ui::ViewPtr InfoCueViewController::viewForHeader(ui::TableView&, int section) {
  return look::sectionHeader(sections_[static_cast<size_t>(section)], look::rowText(), 17);
}

// Matches the 32 point height of the view that look::sectionHeader builds.
double InfoCueViewController::heightForHeader(ui::TableView&, int) { return 32; }

std::shared_ptr<ui::TableViewCell> InfoCueViewController::cellForRow(ui::TableView& table, const ui::IndexPath& path) {
  auto cell = plainCell(table, "CellIdentifier", ui::TableViewCellStyle::Value1);
  const size_t r = static_cast<size_t>(path.row);
  if (path.section == 0) {
    cell->textLabel()->setText(infoCueList_[r]);
    const bool shake = path.row == 0;
    // The same column key is used here for reading and in changeShakeValue or changeSoundValue for
    // writing; the two sides have to stay in step.
    const char* column = shake ? app::FMDBTool::kInforCueShakeKey : app::FMDBTool::kInforCueSoundKey;
    auto s = look::makeSwitch(look::isOn(fmdbTool_->queryInforCueData(column)),
                              shake ? "settings.cue.shake" : "settings.cue.sound");
    target(s, self(this), shake ? &InfoCueViewController::changeShakeValue : &InfoCueViewController::changeSoundValue);
    cell->setAccessoryView(s);
    cell->setIdentifier(shake ? "settings.cue.shakerow" : "settings.cue.soundrow");
  } else {
    cell->textLabel()->setText(soundCueList_[r]);
    // The stored number is the row index itself, so the order of soundCueList_ is part of the
    // stored format and must also agree with previewTone.
    cell->setAccessoryView(look::makeRadio(path.row == select_));
    cell->setIdentifier("settings.tone." + std::to_string(path.row));
  }
  return cell;
}

// Handles a tap on a tone row. With select_ at 0, a tap on row 2 plays tone 2, sets select_ to 2,
// stores "2" and reloads, which moves the mark from row 0 to row 2.
void InfoCueViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  table.deselectRow(path, false);
  // The rows of section 0 are changed through their switches, so a tap beside the switch does
  // nothing.
  if (path.section != 1) return;
  // Comes before the check for an unchanged choice, so tapping the marked tone plays it again
  // without writing to the store.
  previewTone(path.row);
  if (path.row == select_) return;
  select_ = path.row;
  fmdbTool_->updateSoundCueData(std::to_string(select_));
  table.reloadData();
}

void InfoCueViewController::previewTone(int r) {
  if (r == 0) {
    // The cue file is short; the platform's player ends on its own.
    const std::string path = ui::Bundle::main().pathForResource(kToneResource, "wav");
    // A missing cue file gives silence; the choice is still stored by the caller.
    if (!path.empty()) ui::SoundService::playFile(path);
  } else if (r == 1) {
    ui::SoundService::playSystemSound(kTone1);
  } else if (r == 2) {
    ui::SoundService::playSystemSound(kTone2);
  }
}

void InfoCueViewController::changeShakeValue(ui::Switch& s) {
  // This update takes a number, unlike the text that flag() makes for the other switches.
  fmdbTool_->updateInforCueInfo(app::FMDBTool::kInforCueShakeKey, s.isOn() ? 1 : 0);
}

void InfoCueViewController::changeSoundValue(ui::Switch& s) {
  fmdbTool_->updateInforCueInfo(app::FMDBTool::kInforCueSoundKey, s.isOn() ? 1 : 0);
}

// ---- Shake -------------------------------------------------------------------------------------

ShakeConfigTableViewController::ShakeConfigTableViewController() : SettingsTablePage("shake-title") {}

void ShakeConfigTableViewController::viewDidLoad() {
  fmdbTool_ = std::make_shared<app::FMDBTool>();
  shakeList_ = {"摇一摇换下集"};
  susceptibilityList_ = {"高", "低"};
  // Holds the sensitivity value, not a row index: 1 belongs to row 0 and 0 to row 1. With nothing
  // stored it is 0, so the low row is marked.
  select_ = look::intValue(fmdbTool_->queryShakeHighLowData());
  SettingsTablePage::viewDidLoad();
}

int ShakeConfigTableViewController::numberOfRows(ui::TableView&, int section) {
  return static_cast<int>(section == 0 ? shakeList_.size() : susceptibilityList_.size());
}

ui::ViewPtr ShakeConfigTableViewController::viewForHeader(ui::TableView&, int section) {
  // The switch section has no title; heightForHeader still leaves a gap of 10 above it.
  if (section == 0) return nullptr;
  return look::sectionHeader("摇一摇敏感度", look::rowText(), 15);
}

double ShakeConfigTableViewController::heightForHeader(ui::TableView&, int section) { return section == 0 ? 10 : 32; }

std::shared_ptr<ui::TableViewCell> ShakeConfigTableViewController::cellForRow(ui::TableView& table,
                                                                              const ui::IndexPath& path) {
  auto cell = plainCell(table, "ShakeTableCellIdentifier", ui::TableViewCellStyle::Default);
  if (path.section == 0) {
    cell->textLabel()->setText(shakeList_[0]);
    auto s = look::makeSwitch(look::isOn(fmdbTool_->queryShakeNextData()), "settings.shake.next");
    target(s, self(this), &ShakeConfigTableViewController::updateSwitchShakeNextVideo);
    cell->setAccessoryView(s);
    cell->setIdentifier("settings.shake.nextrow");
  } else {
    cell->textLabel()->setText(susceptibilityList_[static_cast<size_t>(path.row)]);
    // Row 0 is "高" (value 1), row 1 "低" (value 0).
    cell->setAccessoryView(look::makeRadio(path.row != select_));
    cell->setIdentifier(path.row == 0 ? "settings.shake.high" : "settings.shake.low");
  }
  return cell;
}

// Turns the tapped row into its value before comparing. With select_ at 0, a tap on row 0 gives 1,
// stores "1" and reloads; cellForRow then marks row 0, since 0 != 1, and clears row 1, since 1 !=
// 1 is false.
void ShakeConfigTableViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  table.deselectRow(path, false);
  if (path.section != 1) return;
  const int value = path.row == 0 ? 1 : 0;
  if (value == select_) return;
  select_ = value;
  fmdbTool_->updateShakeHighLowData(std::to_string(select_));
  // Two marks change at once, the old one and the new one, so the whole table is rebuilt.
  table.reloadData();
}

// Besides storing the state, this switch reports the change as a usage event.
void ShakeConfigTableViewController::updateSwitchShakeNextVideo(ui::Switch& s) {
  fmdbTool_->updateShakeNextVideoData(flag(s.isOn()));
  app::UsageStats::mobLogEvent("ShakeNextVideo", s.isOn() ? "选中" : "没有选中");
}

}  // namespace screens::settings
