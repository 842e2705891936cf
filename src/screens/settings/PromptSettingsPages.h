// The settings tab's three small pages: no auto-lock (while playing, while downloading), the
// prompt for a finished download (vibration, sound and which tone, with a preview of each
// tone) and shake (next part on a shake, and the shake sensitivity). Every change is stored at
// once in the settings database; the readers apply it when they next read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/data/FMDBTool.h"
#include "screens/settings/SettingsPage.h"

namespace screens::settings {

class NoAutoLockViewController : public SettingsTablePage {
 public:
  static constexpr const char* kName = "NoAutoLockViewController";
  NoAutoLockViewController();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;

  void updateSwitchNoPlayAutoLock(ui::Switch& s);
  void updateSwitchNoDownloadAutoLock(ui::Switch& s);
  const std::vector<std::string>& noAutoLockList() const { return list_; }

 private:
  std::vector<std::string> list_;
  std::shared_ptr<app::FMDBTool> fmdbTool_;
};

class InfoCueViewController : public SettingsTablePage {
 public:
  static constexpr const char* kName = "InfoCueViewController";
  static constexpr const char* kToneResource = "loaded_complete";
  static constexpr unsigned kTone1 = 1315;
  static constexpr unsigned kTone2 = 1016;
  InfoCueViewController();

  void viewDidLoad() override;
  int numberOfSections(ui::TableView&) override { return 2; }
  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  ui::ViewPtr viewForHeader(ui::TableView&, int section) override;
  double heightForHeader(ui::TableView&, int section) override;
  void didSelectRow(ui::TableView&, const ui::IndexPath&) override;

  void changeShakeValue(ui::Switch& s);
  void changeSoundValue(ui::Switch& s);
  // Plays tone r (0: the bundle's cue, 1 and 2: the system tones).
  static void previewTone(int r);
  int select() const { return select_; }

 private:
  std::vector<std::string> sections_, infoCueList_, soundCueList_;
  int select_ = 0;
  std::shared_ptr<app::FMDBTool> fmdbTool_;
};

class ShakeConfigTableViewController : public SettingsTablePage {
 public:
  static constexpr const char* kName = "ShakeConfigTableViewController";
  ShakeConfigTableViewController();

  void viewDidLoad() override;
  int numberOfSections(ui::TableView&) override { return 2; }
  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  ui::ViewPtr viewForHeader(ui::TableView&, int section) override;
  double heightForHeader(ui::TableView&, int section) override;
  void didSelectRow(ui::TableView&, const ui::IndexPath&) override;

  void updateSwitchShakeNextVideo(ui::Switch& s);
  // The stored sensitivity: 1 high, 0 low.
  int select() const { return select_; }

 private:
  std::vector<std::string> shakeList_, susceptibilityList_;
  int select_ = 0;
  std::shared_ptr<app::FMDBTool> fmdbTool_;
};

}  // namespace screens::settings
