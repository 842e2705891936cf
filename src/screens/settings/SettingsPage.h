// What the settings pages share: the settings cell with its four kinds (arrow, switch, size
// text, plain), the table page with its title picture, back button and rightward swipe back,
// and the small builders for switches, radio marks and section headers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/view/Button.h"
#include "ui/view/Switch.h"
#include "ui/view/TableViewCell.h"
#include "ui/view/TableViewController.h"

namespace screens::settings {

// The settings rows' cell. kind 0: no accessory; 1: an arrow picture; 2: the switch the page
// sets; 3: the text label the page sets. Highlighted, kinds 0, 1 and 3 show the hit band.
class MoreTableCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "MoreTableCellIdentifier";

  explicit MoreTableCell(std::string reuseIdentifier = kReuseIdentifier);

  int kind() const { return kind_; }
  void setKind(int kind);
  void setHighlighted(bool highlighted, bool animated) override;
  void prepareForReuse() override;

 private:
  void applyLook();
  int kind_ = 0;
};

// The common colours, fonts and builders.
namespace look {
ui::Color rowText();        // 87, 87, 87
ui::Color rowBackground();  // 247, 247, 247
ui::Color separator();      // 220, 220, 220
ui::Color switchOnTint();   // 0, 183, 4
ui::Font rowFont();         // Helvetica-Bold 14
// A switch set without animation, with the identifier given.
std::shared_ptr<ui::Switch> makeSwitch(bool on, const std::string& identifier);
// The radio mark of a choice row (25 x 25, not touchable; selected shows the choice).
std::shared_ptr<ui::Button> makeRadio(bool selected);
// A section header: a clear view holding the title at (15, 5), 200 x 22.
ui::ViewPtr sectionHeader(const std::string& title, const ui::Color& color, double fontSize);
// A stored switch text reads on when its integer value is not 0; no value reads off.
bool isOn(const std::optional<std::string>& stored);
int intValue(const std::optional<std::string>& stored);
}  // namespace look

// A settings table page: the title picture in the navigation bar while the page shows, the
// table without separators on the page background and, when pushed, the back button and the
// rightward swipe that go back.
class SettingsTablePage : public ui::TableViewController {
 public:
  explicit SettingsTablePage(std::string titleImage, bool pushed = true);

  const std::string& naviTitle() const { return naviTitle_; }
  void setNaviTitle(std::string title) { naviTitle_ = std::move(title); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // Pops the page, animated.
  void backAction();

 protected:
  void initLogo();
  std::string titleImage_;
  bool pushed_;
  std::string naviTitle_;
};

// The back bar button ("back" / "backLight") calling action.
std::shared_ptr<ui::BarButtonItem> backBarButtonItem(std::function<void()> action);

}  // namespace screens::settings
