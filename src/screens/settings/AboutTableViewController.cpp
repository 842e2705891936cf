/*
 * Serves a read-only table of three sections from string lists that viewDidLoad fills. Section
 * titles, row counts and cell texts are read back from those lists by index, so their order
 * decides what stands where. The value beside a row's title comes from detailFor, which takes the
 * version and build from the application bundle and the contacts from SettingsServices. The last
 * section is a single wrapped paragraph, the only row whose height is measured.
 */
#include "screens/settings/AboutTableViewController.h"

#include "screens/settings/SettingsServices.h"
#include "ui/Bundle.h"

namespace screens::settings {

namespace {
ui::Color aboutText() { return ui::Color::rgb255(121, 121, 121); }
}  // namespace

AboutTableViewController::AboutTableViewController() : SettingsTablePage("about-title") { setNaviTitle("关于"); }

void AboutTableViewController::viewDidLoad() {
  // The lists are complete before the base viewDidLoad runs, so whatever it does with the table
  // finds the final counts. With aboutArr_ still empty, numberOfSections would answer 0.
  aboutArr_ = {"版本信息", "联系方式", "关于维索网"};
  tableSectionList_ = aboutArr_;
  vertionInfoList_ = {"维索影视iPhone版", "Build"};
  contactWayList_ = {"邮箱", "QQ群"};
  SettingsTablePage::viewDidLoad();
}

int AboutTableViewController::numberOfRows(ui::TableView&, int section) {
  if (section == 0) return static_cast<int>(vertionInfoList_.size());
  if (section == 1) return static_cast<int>(contactWayList_.size());
  return 1;
}

std::string AboutTableViewController::titleForHeader(ui::TableView&, int section) {
  // The index is not checked: it stays in range because tableSectionList_ is a copy of aboutArr_,
  // whose size is the section count.
  return tableSectionList_[static_cast<size_t>(section)];
}

ui::ViewPtr AboutTableViewController::viewForHeader(ui::TableView& table, int section) {
  return look::sectionHeader(titleForHeader(table, section), aboutText(), 15);
}

double AboutTableViewController::heightForHeader(ui::TableView&, int) { return 32; }

double AboutTableViewController::heightForRow(ui::TableView&, const ui::IndexPath& path) {
  if (path.section < 2) return 44;
  // Font, width and wrapping must match what cellForRow gives the paragraph, or the text is cut or
  // leaves a gap. The height limit of 1e6 is in effect none; a text measured 51 points high gives
  // a row of 81.
  const ui::Size s =
      ui::Font::named("Helvetica-Bold", 14)
          .sizeOf(SettingsServices::kWebsiteText, ui::Size{kDescriptionWidth, 1e6}, ui::LineBreakMode::WordWrap);
  return s.height + 30;
}

std::string AboutTableViewController::detailFor(const ui::IndexPath& path) const {
  if (path.section == 0) {
    const ui::Bundle& b = ui::Bundle::main();
    return path.row == 0 ? b.objectForInfoKey("CFBundleShortVersionString").stringValue()
                         : b.objectForInfoKey("CFBundleVersion").stringValue();
  }
  if (path.section == 1) {
    // The row is recognised by its text, not its index, so these literals must equal the entries
    // of contactWayList_; a reworded entry would show no value.
    const std::string& row = contactWayList_[static_cast<size_t>(path.row)];
    if (row == "邮箱") return SettingsServices::contactEmail();
    if (row == "QQ群") return SettingsServices::contactQQGroup();
  }
  return {};
}

std::shared_ptr<ui::TableViewCell> AboutTableViewController::cellForRow(ui::TableView& table,
                                                                        const ui::IndexPath& path) {
  auto cell = table.dequeueReusableCell("CellIdentifier");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Value1, "CellIdentifier");
  auto bg = ui::View::make<ui::View>();
  bg->setBackgroundColor(look::rowBackground());
  cell->setBackgroundView(bg);
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  const ui::Font font = ui::Font::named("Helvetica-Bold", 14);
  cell->textLabel()->setTextColor(aboutText());
  cell->textLabel()->setFont(font);
  cell->detailTextLabel()->setTextColor(aboutText());
  cell->detailTextLabel()->setFont(font);
  // A reused cell may have been the paragraph, which allows unlimited lines, so the limit of one
  // is set again before the section is looked at.
  cell->textLabel()->setNumberOfLines(1);
  const size_t r = static_cast<size_t>(path.row);
  if (path.section == 0) {
    cell->textLabel()->setText(vertionInfoList_[r]);
    cell->setIdentifier(path.row == 0 ? "about.version" : "about.build");
  } else if (path.section == 1) {
    cell->textLabel()->setText(contactWayList_[r]);
    cell->setIdentifier(path.row == 0 ? "about.email" : "about.qq");
  } else {
    cell->textLabel()->setText(SettingsServices::kWebsiteText);
    cell->textLabel()->setNumberOfLines(0);
    cell->textLabel()->setLineBreakMode(ui::LineBreakMode::WordWrap);
    cell->setIdentifier("about.website");
  }
  // Set for the paragraph too: detailFor answers an empty text there, which clears a value left in
  // a reused cell.
  cell->detailTextLabel()->setText(detailFor(path));
  // Built from the cell's own identifier, so it has to follow the branches above: "about.qq" gives
  // "about.qq.detail".
  cell->detailTextLabel()->setIdentifier(cell->identifier() + ".detail");
  return cell;
}

}  // namespace screens::settings
