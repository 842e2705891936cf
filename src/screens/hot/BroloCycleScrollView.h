// BroloCycleScrollView: a horizontal pager over a ring of pages from a data source: after the
// last page comes the first, before the first the last. Only three page views live at a time
// (previous, current, next) in a scroll view three pages wide, recentred after every turn; a
// page control shows the position and a tap reports the current page to the delegate.
#pragma once

#include <memory>
#include <vector>

#include "ui/view/PageControl.h"
#include "ui/view/ScrollView.h"
#include "ui/view/View.h"

namespace screens::hot {

class BroloCycleScrollView;

class BroloCycleScrollViewDatasource {
 public:
  virtual ~BroloCycleScrollViewDatasource() = default;
  virtual int numberOfPages() = 0;
  // The view of page index, sized like the pager. With fewer than three pages the same index
  // is asked for more than once in one load; each answer becomes a page view of its own.
  virtual ui::ViewPtr pageAtIndex(int index) = 0;
};

class BroloCycleScrollViewDelegate {
 public:
  virtual ~BroloCycleScrollViewDelegate() = default;
  virtual void didClickPage(BroloCycleScrollView& view, int index) = 0;
};

class BroloCycleScrollView : public ui::View, public ui::ScrollViewDelegate {
 public:
  static constexpr double kPageControlHeight = 30;

  explicit BroloCycleScrollView(const ui::Rect& frame);
  // Builds the scroll view and page control; call once after making the view.
  void setup();

  // Neither is retained; both must outlive the view.
  void setDataource(BroloCycleScrollViewDatasource* datasource);
  void setDelegate(BroloCycleScrollViewDelegate* delegate) { delegate_ = delegate; }

  void reloadData();
  void loadData();
  void getDisplayImagesWithCurpage(int page);
  int validPageValue(int value) const;
  void handleTap();
  void setViewContent(const ui::ViewPtr& view, int index);
  void setCurrentPage(int page) { currentPage_ = page; }

  void scrollViewDidScroll(ui::ScrollView& sv) override;
  void scrollViewDidEndDecelerating(ui::ScrollView& sv) override;

  const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<ui::PageControl>& pageControl() const { return pageControl_; }
  int currentPage() const { return currentPage_; }
  int totalPages() const { return totalPages_; }
  const std::vector<ui::ViewPtr>& currentViews() const { return curViews_; }

 private:
  void placeViews();

  std::shared_ptr<ui::ScrollView> scrollView_;
  std::shared_ptr<ui::PageControl> pageControl_;
  BroloCycleScrollViewDelegate* delegate_ = nullptr;
  BroloCycleScrollViewDatasource* datasource_ = nullptr;
  int totalPages_ = 0;
  int currentPage_ = 0;
  std::vector<ui::ViewPtr> curViews_;
};

}  // namespace screens::hot
