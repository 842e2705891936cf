// The search display controller: while its search bar is being edited it dims the contents
// controller's view under the bar and, once there is text, shows a results table whose rows
// come from the search results data source, reloaded as the delegate asks on every change.
#pragma once

#include <memory>
#include <string>

#include "ui/view/SearchBar.h"
#include "ui/view/TableView.h"
#include "ui/view/ViewController.h"

namespace ui {

class SearchDisplayController;

class SearchDisplayDelegate {
 public:
  virtual ~SearchDisplayDelegate() = default;
  virtual void searchDisplayWillBeginSearch(SearchDisplayController&) {}
  virtual void searchDisplayDidBeginSearch(SearchDisplayController&) {}
  virtual void searchDisplayWillEndSearch(SearchDisplayController&) {}
  virtual void searchDisplayDidEndSearch(SearchDisplayController&) {}
  // Answer true to reload the results table for the new text.
  virtual bool searchDisplayShouldReloadTable(SearchDisplayController&, const std::string& searchString) {
    (void)searchString;
    return true;
  }
};

class SearchDisplayController : public std::enable_shared_from_this<SearchDisplayController> {
 public:
  // The contents controller is not retained; it outlives this controller in practice (it
  // holds it). The bar's hooks are taken over.
  SearchDisplayController(std::shared_ptr<SearchBar> bar, ViewController* contents);
  ~SearchDisplayController();

  const std::shared_ptr<SearchBar>& searchBar() const { return bar_; }
  ViewController* searchContentsController() const { return contents_; }
  const std::shared_ptr<TableView>& searchResultsTableView();
  void setDelegate(std::weak_ptr<SearchDisplayDelegate> d) { delegate_ = std::move(d); }
  void setSearchResultsDataSource(std::weak_ptr<TableViewDataSource> d);
  void setSearchResultsDelegate(std::weak_ptr<TableViewDelegate> d);

  bool isActive() const { return active_; }
  // Inactive: the text is cleared, the keyboard closed, the dimming and the table taken away.
  void setActive(bool active, bool animated);

 private:
  void textChanged(const std::string& text);
  Rect areaUnderBar() const;

  std::shared_ptr<SearchBar> bar_;
  ViewController* contents_;
  std::shared_ptr<TableView> table_;
  ViewPtr dim_;
  bool active_ = false;
  std::weak_ptr<SearchDisplayDelegate> delegate_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> tableDelegate_;
};

}  // namespace ui
