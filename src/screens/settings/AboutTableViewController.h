// The about page: the client's version and build, the maker's contact ways and a few words on
// the maker's website; read-only, nothing reacts to a tap.
#pragma once

#include <string>
#include <vector>

#include "screens/settings/SettingsPage.h"

namespace screens::settings {

class AboutTableViewController : public SettingsTablePage {
 public:
  static constexpr const char* kName = "AboutTableViewController";
  static constexpr double kDescriptionWidth = 280;

  AboutTableViewController();

  void viewDidLoad() override;
  int numberOfSections(ui::TableView&) override { return static_cast<int>(aboutArr_.size()); }
  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  std::string titleForHeader(ui::TableView&, int section) override;
  ui::ViewPtr viewForHeader(ui::TableView&, int section) override;
  double heightForHeader(ui::TableView&, int section) override;
  double heightForRow(ui::TableView&, const ui::IndexPath&) override;
  std::optional<ui::IndexPath> willSelectRow(ui::TableView&, const ui::IndexPath&) override { return std::nullopt; }

  // The detail text of a row: the version, the build, the e-mail address or the QQ group.
  std::string detailFor(const ui::IndexPath& path) const;

 private:
  std::vector<std::string> aboutArr_, tableSectionList_, vertionInfoList_, contactWayList_;
};

}  // namespace screens::settings
