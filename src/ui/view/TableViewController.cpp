/*
 * Creates a table as the controller's view, with itself as data source and delegate.
 */
#include "ui/view/TableViewController.h"

#include "ui/view/Screen.h"

namespace ui {

TableViewController::TableViewController(TableView::Style style) : style_(style) {}

const std::shared_ptr<TableView>& TableViewController::tableView() {
  // Called for its effect: table_ stays null until loadView has run.
  view();
  return table_;
}

void TableViewController::loadView() {
  table_ = View::make<TableView>(Screen::main().bounds(), style_);
  table_->setAutoresizingMask(FlexibleSize);
  table_->setDataSource(sharedAs<TableViewDataSource>());
  table_->setDelegate(sharedAs<TableViewDelegate>());
  setView(table_);
}

void TableViewController::viewWillAppear(bool animated) {
  // Uses table_ directly, so the view must be loaded by now. Rows are loaded on the first
  // appearance only; later changes to the data need their own reloadData.
  if (!reloadedOnce_) {
    reloadedOnce_ = true;
    table_->reloadData();
  }
  if (clearsSelection_)
    if (auto sel = table_->indexPathForSelectedRow()) table_->deselectRow(*sel, animated);
}

void TableViewController::setEditing(bool editing, bool animated) { tableView()->setEditing(editing, animated); }

std::shared_ptr<TableViewCell> TableViewController::cellForRow(TableView&, const IndexPath&) {
  return std::make_shared<TableViewCell>();
}

}  // namespace ui
