/*
 * Lists the stored favourites and carries out their deletion. readVideoCollectionPlist() copies
 * the store into a dictionary and a sorted key array; a row is found by its position in the array,
 * then by its key in the dictionary, so the two are rebuilt together. A deletion changes the store
 * first and then goes through videoReload(), which reads both again and reloads the table. Edit
 * mode, delete-all and reload arrive as notifications, and the wish to open a film leaves as one.
 */
#include "screens/myvideos/CollectionsTableViewController.h"

#include <cmath>

#include "app/Utility.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "screens/myvideos/MyVideosShared.h"
#include "ui/view/Font.h"

namespace screens::myvideos {

namespace {
ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }
}  // namespace

CollectionsCell::CollectionsCell() {
  // The favourites' delete cover slides in from the right edge and back out.
  deleteCoverSeconds = kDeleteCoverSlideSeconds;
  gradeLabel = std::make_shared<ui::Label>(ui::Rect{95, 58, 40, 20});
  gradeLabel->setBackgroundColor(ui::Color::clear());
  gradeLabel->setTextColor(uiColor(app::Palette::colorForCellLabelTitle()));
  gradeLabel->setFont(ui::Font::system(13));
  gradeLabel->setText("评分:");
  contentView()->addSubview(gradeLabel);
}

CollectionsTableViewController::CollectionsTableViewController() = default;
CollectionsTableViewController::~CollectionsTableViewController() = default;

void CollectionsTableViewController::viewDidLoad() {
  fmdbTool_ = std::make_shared<app::FMDBTool>();
  tableView()->setIdentifier("collection.table");
  tableView()->setBackgroundColor(uiColor(app::Palette::colorForCellBackgroundNotClick()));
  tableView()->setSeparatorStyle(ui::TableViewSeparatorStyle::None);
  tableView()->setRowHeight(MyVideoCell::kRowHeight);
  readVideoCollectionPlist();
  // The handlers capture this directly, so they must not run once the controller is gone;
  // observation_ is a member and shares its lifetime.
  observation_.observe(kEditChildViewCtrlRowNotify, [this](const ui::Notification& n) { editTableView(n); });
  observation_.observe(kCollectionDeleteAllNotify,
                       [this](const ui::Notification&) { deleteAllCollectionVideoItems(); });
  observation_.observe(kCollectionReloadNotify, [this](const ui::Notification&) { videoReload(); });
}

void CollectionsTableViewController::viewDidAppear(bool animated) {
  ui::TableViewController::viewDidAppear(animated);
  // A list left in edit mode is back in its normal state when it is shown again.
  if (tableView()->isEditing()) tableView()->setEditing(false, false);
}

void CollectionsTableViewController::readVideoCollectionPlist() {
  userCollectionDic = app::RecordStore::collection().read();
  userCollectionKeyArr.clear();
  for (const auto& [id, record] : userCollectionDic) userCollectionKeyArr.push_back(id);
  // Numeric order puts "9" before "10", which plain text order would not. Ids that compare equal
  // keep the order the dictionary gave them.
  std::stable_sort(userCollectionKeyArr.begin(), userCollectionKeyArr.end(),
                   [](const std::string& a, const std::string& b) { return ui::compareNumeric(a, b) < 0; });
}

int CollectionsTableViewController::numberOfRows(ui::TableView&, int) {
  // The notice goes out each time the table asks for its row count while there are no favourites,
  // so its receiver has to cope with repeats.
  if (userCollectionDic.empty()) {
    ui::NotificationCenter::defaultCenter().post(kMyVideoInfoShowNotify, nullptr,
                                                 ui::Dictionary{{kMyVideoInfoShowKey, kCollectionList}});
  }
  return static_cast<int>(userCollectionKeyArr.size());
}

// Any nonzero night value wins over the skin; after that, any skin but "默认" gives green. Missing
// settings, or no database object yet, give gold. For example, night "0" with skin "默认" ends at
// "gold". The settings are read again for each row built.
std::string CollectionsTableViewController::starPicture() {
  if (fmdbTool_) {
    const std::optional<std::string> night = fmdbTool_->queryNightModeData();
    if (night && ui::Value(*night).intValue() != 0) return "night";
    const std::optional<std::string> skin = fmdbTool_->querySkinData();
    if (skin && *skin != "默认") return "green";
  }
  return "gold";
}

std::shared_ptr<ui::TableViewCell> CollectionsTableViewController::cellForRow(ui::TableView& table,
                                                                              const ui::IndexPath& path) {
  auto cell = std::make_shared<CollectionsCell>();
  // A position outside the key array gets a cell with only its fixed parts.
  if (path.row < 0 || static_cast<size_t>(path.row) >= userCollectionKeyArr.size()) return cell;
  // key and record refer into the two lists, so nothing in this method may reload them.
  const std::string& key = userCollectionKeyArr[static_cast<size_t>(path.row)];
  const ui::Value& record = userCollectionDic[key];
  cell->setIdentifier("collection.row." + key);
  cell->isEdit = table.isEditing();  // a row made while the list edits shows it too
  cell->cellLabel->setText(recordText(record, app::kDetailsVideoName));
  cell->collectionVideoID = key;
  cell->showPoster(key, recordText(record, app::kCategoryVideoImageLink));
  // The stars lie beside "评分:" with the row's other contents, so the edit mode's indent moves
  // them together (the background only moves by the edit cover's strip).
  const ui::ViewPtr& stars = cell->contentView();
  cell->greyStars = std::make_shared<ui::View>(ui::Rect{kStarsX, kStarsY, kStarsWidth, kStarsHeight});
  cell->greyStars->setBackgroundColor(uiColor(app::Palette::patternColor("sliver")));
  stars->addSubview(cell->greyStars);
  // The coloured bar: a grade of 5 fills the grey one, a larger grade reaches past it.
  const double grade = record[app::kDetailsVideoGrade].isNull() ? 0 : record[app::kDetailsVideoGrade].floatValue();
  // Added after the grey bar and at the same origin, so it covers the grey from the left as far as
  // the grade reaches.
  cell->colourStars = std::make_shared<ui::View>(ui::Rect{kStarsX, kStarsY, starWidth(grade), kStarsHeight});
  cell->colourStars->setIdentifier("collection.stars." + key);
  cell->colourStars->setBackgroundColor(uiColor(app::Palette::patternColor(starPicture())));
  stars->addSubview(cell->colourStars);
  return cell;
}

void CollectionsTableViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  table.deselectRow(path, false);
  if (path.row < 0 || static_cast<size_t>(path.row) >= userCollectionKeyArr.size()) return;
  const std::string& key = userCollectionKeyArr[static_cast<size_t>(path.row)];
  ui::NotificationCenter::defaultCenter().post(
      kDetailsShowNotify, nullptr,
      ui::Dictionary{{kHistoryOrCollectionKey, kCollectionPost}, {kDetailsVideoIDKey, key}});
  const MyVideosServices& s = myVideosServices();
  // The log hook is optional; without one the tap still opens the film.
  if (s.mobLogEvent) s.mobLogEvent("MyCollectionHit", recordText(userCollectionDic[key], app::kDetailsVideoName));
}

void CollectionsTableViewController::commitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                                        const ui::IndexPath& path) {
  if (style != ui::TableViewCellEditingStyle::Delete) return;
  // The position is checked against the current keys before it is used to pick a record to delete.
  if (path.row < 0 || static_cast<size_t>(path.row) >= userCollectionKeyArr.size()) return;
  deleteItem(userCollectionKeyArr[static_cast<size_t>(path.row)]);
}

void CollectionsTableViewController::deleteItem(const std::string& key) {
  // The store is deleted when its last record goes.
  app::RecordStore::collection().removeRecords({key});
  // key may refer into userCollectionKeyArr, as it does when commitEditingStyle() calls, and the
  // reload clears that array. key must not be used after this line.
  videoReload();
}

void CollectionsTableViewController::deleteAllCollectionVideoItems() {
  app::RecordStore::collection().removeAll();
  videoReload();
}

void CollectionsTableViewController::videoReload() {
  // The lists are read before reloadData(), because the table's questions about rows are answered
  // from them.
  readVideoCollectionPlist();
  tableView()->reloadData();
}

void CollectionsTableViewController::editTableView(const ui::Notification& note) {
  // The notification names the list it is meant for; the others are ignored.
  if (note[kEditChildViewCtrlRowKey].intValue() != kCollectionList) return;
  ui::TableView& table = *tableView();
  // The message carries no on or off state: each one flips the current mode, taken here before
  // anything changes.
  const bool entering = !table.isEditing();
  for (const auto& cell : table.visibleCells()) {
    // Only an exact CollectionsCell passes, which makes the cast below valid. Rows built later
    // take their state from the table in cellForRow().
    if (typeid(*cell) != typeid(CollectionsCell)) continue;
    auto& row = static_cast<CollectionsCell&>(*cell);
    row.isEdit = entering;
    row.setNeedsLayout();
  }
  table.setEditing(entering, false);
}

}  // namespace screens::myvideos
