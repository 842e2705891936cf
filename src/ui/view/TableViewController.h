// A controller whose view is a table: it is the table's data source and delegate, reloads the
// table when it first appears and clears the selection on every appearance.
#pragma once

#include <memory>

#include "ui/view/TableView.h"
#include "ui/view/ViewController.h"

namespace ui {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  explicit TableViewController(TableView::Style style = TableView::Style::Plain);

  const std::shared_ptr<TableView>& tableView();
  bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
  void setClearsSelectionOnViewWillAppear(bool on) { clearsSelection_ = on; }
  // The table's editing mode.
  void setEditing(bool editing, bool animated);
  bool isEditing() const { return table_ && table_->isEditing(); }

  void loadView() override;
  // Subclasses that override it call this one.
  void viewWillAppear(bool animated) override;

  int numberOfRows(TableView&, int) override { return 0; }
  std::shared_ptr<TableViewCell> cellForRow(TableView&, const IndexPath&) override;

 private:
  TableView::Style style_;
  std::shared_ptr<TableView> table_;
  bool clearsSelection_ = true;
  bool reloadedOnce_ = false;
};

}  // namespace ui
