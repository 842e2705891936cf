/*
 * Shows a table of numbered rows in a window and works it with taps, drags and swipes. One
 * controller supplies the cells, takes the deletes and logs the calls, so a test can follow a
 * gesture from the touch through the table to the data and back to the rows on screen. Positions
 * in the tests come from the row heights: the first row ends at y 100, and each later one adds 44.
 * A new row count or height therefore moves the touch points too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/view/TableViewController.h"

namespace ui {
namespace {

using uitest::ViewTest;

// A table of numbered rows that counts the cells it makes and hears every call.
class Rows : public TableViewController {
 public:
  // Sets only the number of rows; their texts are empty until fill() runs.
  explicit Rows(int count) : rows_(count) {}
  int numberOfRows(TableView&, int) override { return static_cast<int>(rows_.size()); }
  // A cell is made only when the table has none to hand back, so `made` grows with the cells that
  // exist and `asked` with each request. The text is set in both cases, because a reused cell
  // still carries that of its former row.
  std::shared_ptr<TableViewCell> cellForRow(TableView& t, const IndexPath& p) override {
    auto cell = t.dequeueReusableCell("row");
    if (!cell) {
      cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
      made.insert(cell.get());
    }
    cell->textLabel()->setText(rows_[static_cast<size_t>(p.row)]);
    ++asked;
    return cell;
  }
  bool canEditRow(TableView&, const IndexPath&) override { return editable; }
  void commitEditingStyle(TableView& t, TableViewCellEditingStyle style, const IndexPath& p) override {
    log.push_back("commit " + std::string(style == TableViewCellEditingStyle::Delete ? "delete " : "? ") +
                  p.toString());
    // The row must leave the data before the reload, since the table then asks for the count and
    // the cells again.
    rows_.erase(rows_.begin() + p.row);
    t.reloadData();
  }
  void willBeginEditingRow(TableView&, const IndexPath& p) override {
    log.push_back("willBeginEditing " + p.toString());
  }
  void didEndEditingRow(TableView&, const IndexPath& p) override { log.push_back("didEndEditing " + p.toString()); }
  void didSelectRow(TableView&, const IndexPath& p) override { log.push_back("select " + p.toString()); }
  // A negative height leaves the row at the table's own 44 points, as the content height checked
  // below shows.
  double heightForRow(TableView&, const IndexPath& p) override { return p.row == 0 ? 100 : -1; }

  std::vector<std::string> rows_;
  // The addresses serve only for counting and are never followed.
  std::set<const TableViewCell*> made;
  int asked = 0;
  bool editable = true;
  std::vector<std::string> log;

  // The text keeps the number a row started with, so after a delete it tells which row moved up.
  void fill() {
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i] = "第 " + std::to_string(i) + " 行";
  }
};

class TableViewTest : public ViewTest {
 protected:
  // The rows are filled before the controller goes on screen, because cells copy their text when
  // the table asks for them. The pump lets the first layout happen before the test looks.
  std::shared_ptr<Rows> show(int count) {
    auto w = showWindow();
    auto c = std::make_shared<Rows>(count);
    c->fill();
    w->setRootViewController(c);
    EventInjector::pump();
    return c;
  }
};

TEST_F(TableViewTest, AThousandRowTableReusesAHandfulOfCells) {
  auto c = show(1000);
  auto table = c->tableView();
  EXPECT_EQ(table->numberOfRows(0), 1000);
  // 100 + 999 * 44 = 44056 points. On the first screen, 380 points remain below the first row, and
  // 380 / 44 = 8.6 means nine more rows, the last one cut off.
  EXPECT_EQ(table->contentSize().height, 100 + 999 * 44);
  // Only the rows on screen were asked for: a 100-point row and 44-point ones to 480.
  EXPECT_EQ(c->asked, 10);
  // Steps of 37 points are shorter than the lowest row, so no row is skipped. The layout after
  // each step is what fetches and recycles cells.
  for (double y = 0; y < table->contentSize().height; y += 37) {
    table->setContentOffset({0, y});
    table->layoutIfNeeded();
  }
  EXPECT_GE(c->asked, 1000);
  // At most 12 rows of 44 points can touch a 480-point window, with one cut off at each end; the
  // limit leaves two cells to spare.
  EXPECT_LE(c->made.size(), 14u);
  // The last row shows what its row says.
  table->scrollToRow({0, 999}, TableViewScrollPosition::Bottom, false);
  // Without this layout the last row might have no cell yet, and cellForRow could not show one.
  table->layoutIfNeeded();
  auto last = table->cellForRow({0, 999});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->textLabel()->text(), "第 999 行");
  EXPECT_EQ(table->contentOffset().y, table->contentSize().height - 480);
  // A fling scrolls by itself and stops within the content.
  table->setContentOffset({0, 0});
  EventInjector::drag({160, 400}, {160, 100}, 0.1, 5);
  EXPECT_TRUE(table->isDecelerating());
  EventInjector::advance(5);
  EXPECT_FALSE(table->isDecelerating());
  // The finger moved 300 points, so anything beyond that comes from the fling.
  EXPECT_GT(table->contentOffset().y, 300);
  EXPECT_LE(c->made.size(), 14u);
}

TEST_F(TableViewTest, ATapSelectsAndADragDoesNot) {
  auto c = show(30);
  EventInjector::tap({160, 120});  // the second row: 100 + 20
  EXPECT_EQ(c->log, std::vector<std::string>{"select [0, 1]"});
  EXPECT_EQ(c->tableView()->indexPathForSelectedRow(), (IndexPath{0, 1}));
  EXPECT_TRUE(c->tableView()->cellForRow({0, 1})->isSelected());
  c->log.clear();
  // 100 points of travel make this a scroll, so the row under the finger is not selected.
  EventInjector::drag({160, 300}, {160, 200}, 0.3, 8);
  EXPECT_TRUE(c->log.empty());
  c->tableView()->deselectRow({0, 1}, false);
  EXPECT_FALSE(c->tableView()->indexPathForSelectedRow());
}

TEST_F(TableViewTest, SwipeToDeleteReachesTheDataSource) {
  auto c = show(5);
  auto table = c->tableView();
  // A swipe across the third row (y 100 + 44 + 22) brings up its delete button.
  EventInjector::drag({250, 166}, {120, 168}, 0.15, 6);
  EXPECT_EQ(c->log, std::vector<std::string>{"willBeginEditing [0, 2]"});
  ASSERT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath{0, 2}));
  auto cell = table->cellForRow({0, 2});
  ASSERT_TRUE(cell && cell->deleteButton());
  EXPECT_EQ(cell->deleteButton()->currentTitle(), "删除");
  EXPECT_TRUE(cell->showingDeleteConfirmation());
  // Tapping the button commits the delete; the row goes.
  const Point button = cell->deleteButton()->convertPoint(Point{20, 15}, nullptr);
  EventInjector::tap(button);
  // The commit comes before the end of editing, so the data and the table have already changed
  // when didEndEditing arrives.
  EXPECT_EQ(c->log,
            (std::vector<std::string>{"willBeginEditing [0, 2]", "commit delete [0, 2]", "didEndEditing [0, 2]"}));
  EXPECT_EQ(table->numberOfRows(0), 4);
  EXPECT_FALSE(table->rowShowingDeleteConfirmation());
  // The row behind the deleted one has moved up and kept its text.
  EXPECT_EQ(table->cellForRow({0, 2})->textLabel()->text(), "第 3 行");

  // A tap elsewhere puts the confirmation away without selecting anything.
  c->log.clear();
  // y 122 lies in the second row, which spans 100 to 144. The four rows left end at 232, so the
  // tap at 300 lands below them.
  EventInjector::drag({250, 122}, {120, 124}, 0.15, 6);
  EventInjector::tap({160, 300});
  EXPECT_EQ(c->log, (std::vector<std::string>{"willBeginEditing [0, 1]", "didEndEditing [0, 1]"}));
  // Rows that cannot be edited do not swipe.
  c->log.clear();
  c->editable = false;
  EventInjector::drag({250, 122}, {120, 124}, 0.15, 6);
  EXPECT_TRUE(c->log.empty());
}

// A rightward swipe puts an open delete button away, wherever on the row it starts, and never
// brings one up; a leftward swipe on another row moves the button there.
TEST_F(TableViewTest, ARightSwipeClosesTheDeleteButton) {
  auto c = show(5);
  auto table = c->tableView();
  struct Case {
    const char* what;
    Point from, to;
  };
  // y 166 to 168 keeps all three swipes on the third row (144 to 188); only their start and length
  // differ.
  const Case cases[] = {{"across the row", {120, 166}, {250, 168}},
                        {"from the row's left end", {5, 166}, {150, 167}},
                        {"from its right end", {200, 166}, {315, 166}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case begins with no button open, which the case before it has checked.
    c->log.clear();
    EventInjector::drag({250, 166}, {120, 168}, 0.15, 6);
    ASSERT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath{0, 2}));
    EventInjector::drag(k.from, k.to, 0.15, 6);
    EXPECT_FALSE(table->rowShowingDeleteConfirmation());
    EXPECT_FALSE(table->cellForRow({0, 2})->deleteButton());
    EXPECT_EQ(c->log, (std::vector<std::string>{"willBeginEditing [0, 2]", "didEndEditing [0, 2]"}));
  }
  c->log.clear();
  // With no button open, a rightward swipe does not even begin an edit: the log stays empty.
  EventInjector::drag({120, 166}, {250, 168}, 0.15, 6);
  EXPECT_FALSE(table->rowShowingDeleteConfirmation());
  EXPECT_TRUE(c->log.empty());
  EventInjector::drag({250, 166}, {120, 168}, 0.15, 6);
  // y 210 is in the fourth row (188 to 232), while the button is still open on the third.
  EventInjector::drag({250, 210}, {120, 212}, 0.15, 6);
  EXPECT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath{0, 3}));
}

TEST_F(TableViewTest, EditingShowsTheDeleteControlAndItsConfirmation) {
  auto c = show(3);
  auto table = c->tableView();
  c->setEditing(true, false);
  auto cell = table->cellForRow({0, 1});
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->isEditing());
  // In editing mode the content moves 32 points to the right, and the tap at x 20 below hits the
  // strip this frees.
  EXPECT_EQ(cell->contentView()->frame().x(), 32);
  // The round control asks for confirmation; the button commits.
  EventInjector::tap(cell->convertPoint(Point{20, 22}, nullptr));
  ASSERT_TRUE(cell->deleteButton());
  EventInjector::tap(cell->deleteButton()->convertPoint(Point{10, 10}, nullptr));
  // Only the last entry counts here; what the table reports before the commit is left open.
  EXPECT_EQ(c->log.back(), "commit delete [0, 1]");
  EXPECT_EQ(table->numberOfRows(0), 2);
  c->setEditing(false, false);
  // The cell is looked up again, because the reload after the delete may have given this row
  // another one.
  EXPECT_EQ(table->cellForRow({0, 1})->contentView()->frame().x(), 0);
}

}  // namespace
}  // namespace ui
