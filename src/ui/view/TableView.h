// Table views: sections of rows with their heights, headers and footers (floating in the plain
// style, in rounded groups in the grouped one), cells asked of the data source only for the
// rows on screen and reused by identifier, selection, reload and row updates, editing with the
// delete control, swipe to delete, and the table's own header and footer views.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/view/ScrollView.h"
#include "ui/view/TableViewCell.h"

namespace ui {

class TableView;

struct IndexPath {
  int section = 0;
  int row = 0;
  auto operator<=>(const IndexPath&) const = default;
  std::string toString() const;
};

enum class TableViewScrollPosition { None, Top, Middle, Bottom };
enum class TableViewRowAnimation { None, Fade, Automatic };
enum class TableViewSeparatorStyle { None, SingleLine };

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView&) { return 1; }
  virtual int numberOfRows(TableView&, int section) = 0;
  // Called only for rows on screen; null gives an empty cell.
  virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, const IndexPath&) = 0;
  virtual std::string titleForHeader(TableView&, int section) {
    (void)section;
    return {};
  }
  virtual std::string titleForFooter(TableView&, int section) {
    (void)section;
    return {};
  }
  // A row that can be edited shows the delete control while the table edits and can be
  // swiped to delete (when its editing style is Delete). Default: no.
  virtual bool canEditRow(TableView&, const IndexPath&) { return false; }
  virtual void commitEditingStyle(TableView&, TableViewCellEditingStyle, const IndexPath&) {}
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  // A negative answer means "the table's own value" (rowHeight, sectionHeaderHeight ...).
  virtual double heightForRow(TableView&, const IndexPath&) { return -1; }
  virtual double heightForHeader(TableView&, int section) {
    (void)section;
    return -1;
  }
  virtual double heightForFooter(TableView&, int section) {
    (void)section;
    return -1;
  }
  virtual ViewPtr viewForHeader(TableView&, int section) {
    (void)section;
    return nullptr;
  }
  virtual ViewPtr viewForFooter(TableView&, int section) {
    (void)section;
    return nullptr;
  }
  // The row to select instead, or none to select nothing.
  virtual std::optional<IndexPath> willSelectRow(TableView&, const IndexPath& path) { return path; }
  virtual void didSelectRow(TableView&, const IndexPath&) {}
  virtual void didDeselectRow(TableView&, const IndexPath&) {}
  virtual void willDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
  virtual TableViewCellEditingStyle editingStyleForRow(TableView&, const IndexPath&) {
    return TableViewCellEditingStyle::Delete;
  }
  virtual std::string titleForDeleteConfirmationButton(TableView&, const IndexPath&) { return "删除"; }
  virtual void willBeginEditingRow(TableView&, const IndexPath&) {}
  virtual void didEndEditingRow(TableView&, const IndexPath&) {}
  virtual void accessoryButtonTapped(TableView&, const IndexPath&) {}
  virtual bool shouldIndentWhileEditing(TableView&, const IndexPath&) { return true; }
};

class TableView : public ScrollView {
 public:
  enum class Style { Plain, Grouped };

  explicit TableView(const Rect& frame = Rect(), Style style = Style::Plain);
  ~TableView() override;

  Style style() const { return style_; }
  void setDataSource(std::weak_ptr<TableViewDataSource> dataSource);
  // Also the scroll delegate.
  void setDelegate(std::weak_ptr<TableViewDelegate> delegate);
  std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
  std::shared_ptr<TableViewDelegate> tableDelegate() const { return delegate_.lock(); }

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h);
  double sectionHeaderHeight() const { return headerHeight_; }
  void setSectionHeaderHeight(double h);
  double sectionFooterHeight() const { return footerHeight_; }
  void setSectionFooterHeight(double h);
  TableViewSeparatorStyle separatorStyle() const { return separatorStyle_; }
  void setSeparatorStyle(TableViewSeparatorStyle s);
  const Color& separatorColor() const { return separatorColor_; }
  void setSeparatorColor(const Color& c);
  const ViewPtr& backgroundView() const { return backgroundView_; }
  void setBackgroundView(ViewPtr view);
  const ViewPtr& tableHeaderView() const { return tableHeader_; }
  void setTableHeaderView(ViewPtr view);
  const ViewPtr& tableFooterView() const { return tableFooter_; }
  void setTableFooterView(ViewPtr view);
  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool on) { allowsSelection_ = on; }
  bool allowsSelectionDuringEditing() const { return allowsSelectionEditing_; }
  void setAllowsSelectionDuringEditing(bool on) { allowsSelectionEditing_ = on; }

  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated);

  // A cell put back for reuse under this identifier, prepared for reuse; null when none.
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);

  // Asks the data source for the counts and heights again and rebuilds the cells on screen.
  void reloadData();
  void reloadRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
  void insertRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
  void deleteRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);

  int numberOfSections() const;
  int numberOfRows(int section) const;
  Rect rectForRow(const IndexPath& path) const;
  Rect rectForHeader(int section) const;
  Rect rectForSection(int section) const;
  std::optional<IndexPath> indexPathForRowAtPoint(Point point) const;
  std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
  std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  // The cell showing that row, when it is on screen.
  std::shared_ptr<TableViewCell> cellForRow(const IndexPath& path) const;

  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  void selectRow(const std::optional<IndexPath>& path, bool animated, TableViewScrollPosition position);
  void deselectRow(const IndexPath& path, bool animated);
  void scrollToRow(const IndexPath& path, TableViewScrollPosition position, bool animated);

  // Rows showing the delete confirmation (at most one).
  std::optional<IndexPath> rowShowingDeleteConfirmation() const { return swipeRow_; }
  // Cells waiting for reuse, by all identifiers.
  size_t reusableCellCount() const;

  void layoutSubviews() override;
  void draw(DrawingContext& context, const Rect& rect) override;
  void touchesBegan(const TouchSet& touches, const Event& event) override;
  std::string describe() const override;

  // Cell-internal.
  void cellTouchBegan(TableViewCell* cell);
  void cellTouchEnded(TableViewCell* cell, bool inside);
  void cellTouchCancelled(TableViewCell* cell);
  void cellDeleteTapped(TableViewCell* cell);
  void cellEditControlTapped(TableViewCell* cell);
  void cellAccessoryTapped(TableViewCell* cell);

 protected:
  void contentOffsetChanged() override;

 private:
  struct Section {
    double top = 0;
    double headerHeight = 0;
    double footerHeight = 0;
    std::vector<double> rowTops;  // rows + 1 entries: the last is the end of the rows
    ViewPtr header, footer;
    double bottom() const { return rowTops.back() + footerHeight; }
  };

  void computeGeometry();
  void recycle(const std::shared_ptr<TableViewCell>& cell);
  void configure(TableViewCell& cell, const IndexPath& path);
  void beginSwipeDelete(const IndexPath& path);
  void endSwipeDelete();
  bool editable(const IndexPath& path);
  void handleSwipe(GestureRecognizer& g);
  Rect rowFrame(const IndexPath& path) const;
  double rowInset() const { return style_ == Style::Grouped ? 10 : 0; }
  ViewPtr defaultHeader(const std::string& title, bool footer) const;

  Style style_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> delegate_;
  double rowHeight_ = 44;
  double headerHeight_;
  double footerHeight_;
  TableViewSeparatorStyle separatorStyle_ = TableViewSeparatorStyle::SingleLine;
  Color separatorColor_ = Color::rgb255(224, 224, 224);
  ViewPtr backgroundView_, tableHeader_, tableFooter_;
  bool allowsSelection_ = true;
  bool allowsSelectionEditing_ = false;
  bool editing_ = false;
  bool loaded_ = false;
  double contentHeight_ = 0;
  std::vector<Section> sections_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
  std::optional<IndexPath> selected_;
  std::optional<IndexPath> highlighted_;
  std::optional<IndexPath> swipeRow_;
  std::shared_ptr<SwipeGestureRecognizer> swipe_, swipeAway_;
};

}  // namespace ui
