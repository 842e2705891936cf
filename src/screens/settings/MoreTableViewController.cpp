/*
 * Drives the main settings list, whose rows are told apart by section and index: titles,
 * identifiers and the branches in cellForRow and didSelectRow must keep the same order. Switch
 * rows take their state from storage when their cell is built and write changes back through the
 * updateSwitch methods. Other rows push a screen, open a web page, check the version or clean the
 * cache. Reloading the table is how the page catches up with stored values, on each appearance and
 * after a logout, a cancelled alert or a cleaning. Alerts and the action sheet answer through the
 * delegate methods, where tags tell the alerts apart.
 */
#include "screens/settings/MoreTableViewController.h"

#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/NetworkStatus.h"
#include "app/shell/PushToken.h"
#include "app/shell/StatusBarToast.h"
#include "app/shell/UsageStats.h"
#include "app/toolbox/ViewHelpers.h"
#include "screens/account/AccountPanels.h"
#include "screens/account/AccountService.h"
#include "screens/settings/AboutTableViewController.h"
#include "screens/settings/AdviceViewController.h"
#include "screens/settings/PromptSettingsPages.h"
#include "screens/settings/SettingsServices.h"
#include "ui/DispatchQueue.h"
#include "ui/RunLoop.h"
#include "ui/view/Application.h"
#include "ui/view/NavigationController.h"

namespace screens::settings {

namespace {

// Stored switch values are the texts "1" and "0"; cellForRow turns the queried ones back into a
// state with look::isOn.
std::string flag(bool on) { return on ? "1" : "0"; }

// Identifiers of the rows, by section and row.
const char* const kInfoIds[] = {"settings.feedback", "settings.about", "settings.rate", "settings.version"};
// Runs parallel to configList_: cellForRow uses one index for both, so a row added there needs its
// identifier at the same place here, or the read goes past the end.
const char* const kConfigIds[] = {"settings.playatwhenrow", "settings.autonextrow", "settings.pushrow",
                                  "settings.flowrow",       "settings.noautolock",  "settings.infocue",
                                  "settings.shake",         "settings.cache"};

}  // namespace

MoreTableViewController::MoreTableViewController() : SettingsTablePage("more-title", false) {}

void MoreTableViewController::viewDidLoad() {
  // Created ahead of the base viewDidLoad because cellForRow uses it without a null check.
  fmdbTool_ = std::make_shared<app::FMDBTool>();
  sections_ = {"软件信息", "系统设置", "账号"};
  infoList_ = {"意见建议", "关于维索影视", "给维索影视打分", "软件版本检测"};
  accountTitle_ = accountRowTitle();
  // The position decides the behaviour: 0 to 3 are switches, 4 to 6 open a page, 7 cleans the
  // cache. Moving a title means changing the row tests in cellForRow and didSelectRow as well.
  configList_ = {"从历史位置开始播放", "自动播放下一集", "热门推送",   "开启2G/3G流量下载",
                 "禁止自动锁屏",       "设置消息提示",   "摇一摇动作", "清除缓存数据"};
  SettingsTablePage::viewDidLoad();
}

void MoreTableViewController::viewWillAppear(bool animated) {
  if (auto d = app::AppDelegate::appDelegate()) d->hideTabBar(false);
  SettingsTablePage::viewWillAppear(animated);
  // The account row names what a tap does now: log in, or log the stored account out.
  accountTitle_ = accountRowTitle();
  // The switches show what is stored now, and the cache size is counted anew.
  tableView()->reloadData();
}

int MoreTableViewController::numberOfSections(ui::TableView&) { return static_cast<int>(sections_.size()); }

int MoreTableViewController::numberOfRows(ui::TableView&, int section) {
  // The account section has one row and no list behind it, so it is answered before the choice
  // between the two lists.
  if (section == kAccountSection) return 1;
  return static_cast<int>(section == 0 ? infoList_.size() : configList_.size());
}

std::string MoreTableViewController::titleForHeader(ui::TableView&, int section) {
  return sections_[static_cast<size_t>(section)];
}

ui::ViewPtr MoreTableViewController::viewForHeader(ui::TableView& table, int section) {
  return look::sectionHeader(titleForHeader(table, section), look::rowText(), 15);
}

double MoreTableViewController::heightForHeader(ui::TableView&, int) { return 32; }

std::shared_ptr<ui::TableViewCell> MoreTableViewController::cellForRow(ui::TableView& table,
                                                                       const ui::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<MoreTableCell>(table.dequeueReusableCell(MoreTableCell::kReuseIdentifier));
  // Covers both an empty reuse queue and a cell of another type, for which the cast gives null.
  if (!cell) cell = std::make_shared<MoreTableCell>();
  cell->textLabel()->setTextColor(look::rowText());
  cell->textLabel()->setFont(look::rowFont());
  const size_t r = static_cast<size_t>(path.row);
  if (path.section == kAccountSection) {
    cell->textLabel()->setText(accountTitle_);
    cell->setKind(1);
    cell->setIdentifier("settings.account");
    return cell;
  }
  if (path.section == 0) {
    cell->textLabel()->setText(infoList_[r]);
    // The version check, row 3, gets kind 0; the three rows above it, which lead to a page, get
    // kind 1.
    cell->setKind(path.row == 3 ? 0 : 1);
    cell->setIdentifier(kInfoIds[r]);
    return cell;
  }
  cell->textLabel()->setText(configList_[r]);
  cell->setIdentifier(kConfigIds[r]);
  auto self = std::static_pointer_cast<MoreTableViewController>(shared_from_this());
  // The chain from screen to table, cell and switch would close into a cycle if the switch's
  // action held the screen strongly.
  std::weak_ptr<MoreTableViewController> weak = self;
  if (path.row <= 3) {
    cell->setKind(2);
    static const char* const ids[] = {"settings.playatwhen", "settings.autonext", "settings.push", "settings.flow"};
    // Read from storage on every build, so a reload sets a switch back to what is really stored.
    // The push row asks PushToken, the other three the settings database.
    bool on = false;
    if (path.row == 0) on = look::isOn(fmdbTool_->queryPlayAtWhenData());
    if (path.row == 1) on = look::isOn(fmdbTool_->queryAutoNextData());
    if (path.row == 2) on = app::PushToken::isPushAlert();
    if (path.row == 3) on = look::isOn(fmdbTool_->queryFlowData());
    auto s = look::makeSwitch(on, ids[r]);
    // Copied because path is a reference that may be gone by the time the switch is used.
    const int row = path.row;
    s->addAction(ui::ControlEventValueChanged, [weak, row](ui::Control& c) {
      auto me = weak.lock();
      if (!me) return;
      // The action is added only to the switch made above, so the control handed in is that
      // switch.
      auto& sw = static_cast<ui::Switch&>(c);
      if (row == 0) me->updateSwitchPlayAndWhen(sw);
      if (row == 1) me->updateSwitchAutoNext(sw);
      if (row == 2) me->updateSwitchPush(sw);
      if (row == 3) me->updateSwitchFlow(sw);
    });
    cell->setAccessoryView(s);
  } else if (path.row <= 6) {
    cell->setKind(1);
  } else {
    cell->setKind(3);
    auto label = ui::View::make<ui::Label>(ui::Rect(0, 0, 100, 44));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setTextColor(look::rowText());
    label->setFont(ui::Font::named("Helvetica-Bold", 12));
    label->setBackgroundColor(ui::Color::clear());
    label->setIdentifier("settings.cachesize");
    // Each build of this row makes a new label and starts a new count, which is how a reload
    // refreshes the size.
    cell->setAccessoryView(label);
    cacheLabel_ = label;
    startCacheSizeJob(label);
  }
  return cell;
}

void MoreTableViewController::startCacheSizeJob(const std::shared_ptr<ui::Label>& label) {
  // A reload can replace the label before the count is done. The weak pointer lets the old label
  // go, and its answer is then dropped.
  std::weak_ptr<ui::Label> weak = label;
  // The listing runs off the main thread; the label is set on it.
  ui::DispatchQueue::serial("cacheQueue")->async([weak] {
    const std::string size = app::AppFolders::cacheFileSize();
    ui::RunLoop::post([weak, size] {
      // An empty cache shows as a blank rather than "0B".
      if (auto l = weak.lock()) l->setText(size == "0B" ? "" : size);
    });
  });
}

void MoreTableViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  table.deselectRow(path, false);
  if (path.section == kAccountSection) return openAccount();
  if (path.section == 0) {
    switch (path.row) {
      case 0: {
        auto page = std::make_shared<AdviceViewController>();
        page->setNaviTitle(infoList_[0]);
        return pushPage(page);
      }
      case 1: {
        auto page = std::make_shared<AboutTableViewController>();
        page->setNaviTitle("关于");
        return pushPage(page);
      }
      case 2: return openRatingPage();
      case 3: return checkVersion();
    }
    return;
  }
  // The row's title also becomes the title of the page it opens: row 5 opens InfoCueViewController
  // as "设置消息提示". Rows 0 to 3 match no branch and leave page null, and row 7 returns from inside
  // the chain.
  const std::string& title = configList_[static_cast<size_t>(path.row)];
  std::shared_ptr<SettingsTablePage> page;
  if (path.row == 4) page = std::make_shared<NoAutoLockViewController>();
  else if (path.row == 5) page = std::make_shared<InfoCueViewController>();
  else if (path.row == 6) page = std::make_shared<ShakeConfigTableViewController>();
  else if (path.row == 7) return showCleanSheet();
  if (!page) return;  // a switch row: only the switch acts
  page->setNaviTitle(title);
  pushPage(page);
}

std::string MoreTableViewController::accountRowTitle() {
  // The stored user name alone tells the two states apart: none gives "账号登录", while "user1" gives
  // "注销账号（user1）".
  const std::string user = screens::AccountService::keychainUserName();
  return user.empty() ? "账号登录" : "注销账号（" + user + "）";
}

void MoreTableViewController::openAccount() {
  // Asks for the stored name again instead of relying on accountTitle_, which dates from the last
  // refresh. If the login screen cannot be created, the tap does nothing.
  if (screens::AccountService::keychainUserName().empty()) {
    if (auto login = ui::ViewController::instantiate("LoginViewController")) pushPage(login);
    return;
  }
  std::weak_ptr<MoreTableViewController> weak =
      std::static_pointer_cast<MoreTableViewController>(shared_from_this());
  // The result is kept in a member so that it outlasts this method while the question is open.
  logout_ = screens::LogoutConfirmation::present(*view(), [weak] {
    auto me = weak.lock();
    if (!me) return;
    // The title is a cached string, so it is computed anew before the reload; reloading alone
    // would still offer the logout.
    me->accountTitle_ = accountRowTitle();
    me->tableView()->reloadData();
  });
}

void MoreTableViewController::pushPage(const std::shared_ptr<ui::ViewController>& page) {
  if (auto nav = navigationController()) nav->pushViewController(page, true);
}

// ---- Switches ----------------------------------------------------------------------------------

void MoreTableViewController::updateSwitchPlayAndWhen(ui::Switch& s) {
  fmdbTool_->updatePlayAtWhenData(flag(s.isOn()));
}

void MoreTableViewController::updateSwitchAutoNext(ui::Switch& s) { fmdbTool_->updateAutoNextData(flag(s.isOn())); }

void MoreTableViewController::updateSwitchFlow(ui::Switch& s) {
  // Switching off is stored at once. Switching on stores nothing yet: the switch shows on, but the
  // new value is written only when alertViewClickedButton gets the confirmation.
  if (!s.isOn()) {
    fmdbTool_->updateFlowData("0");
    return;
  }
  auto alert =
      std::make_shared<ui::AlertView>("", kFlowMessage,
                                      std::static_pointer_cast<ui::AlertViewDelegate>(
                                          std::static_pointer_cast<MoreTableViewController>(shared_from_this())),
                                      "取消", std::vector<std::string>{"确定"});
  // alertViewClickedButton serves two kinds of alert and knows this one by its tag.
  alert->setTag(kFlowAlertTag);
  alert->show();
}

void MoreTableViewController::updateSwitchPush(ui::Switch& s) {
  ui::Application& application = ui::Application::shared();
  if (s.isOn()) application.registerForRemoteNotifications(app::AppDelegate::kRemoteNotificationTypes);
  else application.unregisterForRemoteNotifications();
  // Read back after the call above, so PushToken receives the types the application reports as
  // enabled, not merely what the switch asked for. The app delegate is given the switch's own
  // state.
  app::PushToken::setEnabledRemoteNotificationTypes(application.enabledRemoteNotificationTypes());
  if (auto d = app::AppDelegate::appDelegate()) d->switchRegisterRemoveNotificationOnBackground(s.isOn());
}

// ---- Version check and rating ------------------------------------------------------------------

void MoreTableViewController::checkVersion() {
  // Tested before checking_ is set, so a tap without a connection leaves no mark and the next one
  // can start a check.
  if (!app::NetworkStatus::isConnection()) {
    app::StatusBarToast::statusBarOverlayInfoShow(app::AppDelegate::kNetNotGoodText);
    return;
  }
  if (checking_) return;  // the answer to the first tap is on its way
  checking_ = true;
  std::weak_ptr<MoreTableViewController> weak = std::static_pointer_cast<MoreTableViewController>(shared_from_this());
  SettingsServices::checkNewVersion([weak](bool newer) {
    auto self = weak.lock();
    if (!self) return;
    // Only this callback clears the flag; until it runs, further taps on the row are ignored.
    self->checking_ = false;
    std::shared_ptr<ui::AlertView> alert;
    if (newer) {
      alert = std::make_shared<ui::AlertView>(kVersionTitle, kNewVersionMessage,
                                              std::static_pointer_cast<ui::AlertViewDelegate>(self), "退出",
                                              std::vector<std::string>{"升级"});
    } else {
      // A notice with one button and no delegate: closing it calls nothing on this page.
      alert = std::make_shared<ui::AlertView>(kVersionTitle, kLatestMessage, std::weak_ptr<ui::AlertViewDelegate>(),
                                              "确定");
    }
    alert->setTag(kVersionAlertTag);
    alert->show();
    app::UsageStats::mobLogEvent("CheckVersion", newer ? "存在新版本" : "已是最新版本");
  });
}

// openURL answers whether the address could be opened; the store page is tried only when the
// review address was refused.
void MoreTableViewController::openRatingPage() {
  // A desktop opens web addresses only: the store's web page stands in for the store's own
  // review scheme there.
  if (!ui::Application::shared().openURL(SettingsServices::reviewURL()))
    ui::Application::shared().openURL(app::AppSettings::storePageURL());
}

void MoreTableViewController::alertViewClickedButton(ui::AlertView& alert, int buttonIndex) {
  const bool cancel = buttonIndex == alert.cancelButtonIndex();
  if (alert.tag() == kVersionAlertTag) {
    // Any button but cancel opens the store page. Only the alert about a newer version has this
    // screen as its delegate.
    if (!cancel) ui::Application::shared().openURL(app::AppSettings::storePageURL());
    return;
  }
  if (alert.tag() == kFlowAlertTag) {
    fmdbTool_->updateFlowData(cancel ? "0" : "1");
    // After a cancel the switch still shows on while "0" is stored; the reload rebuilds the row
    // from the stored value and turns it off.
    if (cancel) tableView()->reloadData();
  }
}

// ---- Cache cleaning ----------------------------------------------------------------------------

void MoreTableViewController::showCleanSheet() {
  auto sheet =
      std::make_shared<ui::ActionSheet>(kCleanTitle,
                                        std::static_pointer_cast<ui::ActionSheetDelegate>(
                                            std::static_pointer_cast<MoreTableViewController>(shared_from_this())),
                                        kCleanCancel, kCleanConfirm);
  sheet->showInView(view().get());
}

void MoreTableViewController::actionSheetClickedButton(ui::ActionSheet& sheet, int buttonIndex) {
  // Only the destructive button cleans; cancelling the sheet ends here.
  if (buttonIndex != sheet.destructiveButtonIndex()) return;
  app::AppFolders::cleanCacheDir();
  // Follows the cleaning so that the count started by the rebuilt cache row sees the folder as it
  // is afterwards.
  tableView()->reloadData();
  app::UsageStats::mobLogEvent("CleanPicData", "清除成功");
}

}  // namespace screens::settings
