// The my-videos tab: the root screen of the third tab. It hosts one of its three lists at a time
// (history, favourites, offline downloads), switched by a three-button segment in the navigation
// bar; a delete button empties the list shown after a confirmation sheet and an edit button turns
// its edit mode on and off; an empty-state picture stands in for a list without records, and a
// storage bar sits under the offline list. It opens the details screen of a history record or
// favourite and the web page of another site's link.
//
// Main thread only. The tab and its lists never call each other: they talk through the
// notifications of MyVideosShared.h. Each list is built anew on every appearance and switch.
#pragma once

#include <memory>
#include <string>

#include "screens/myvideos/MyVideosShared.h"
#include "ui/NotificationCenter.h"
#include "ui/view/ActionSheet.h"
#include "ui/view/Button.h"
#include "ui/view/ViewController.h"

namespace screens::myvideos {

// The three segment buttons, tagged by list index.
class SegmentControlViewController : public ui::ViewController {
 public:
  void loadView() override;
  std::shared_ptr<ui::Button> historyBtn, collectionBtn, offLineBtn;
  std::shared_ptr<ui::Button> button(int index) const;
};

class MyVideoViewController : public ui::ViewController, public ui::ActionSheetDelegate {
 public:
  static constexpr const char* kName = "MyVideoViewController";
  static constexpr double kStorageBarHeight = 19;
  static constexpr double kInfoWidth = 116;
  static constexpr double kInfoHeight = 21;
  static constexpr const char* kSheetTitleFormat = "删除全部视频%@记录";
  static constexpr const char* kSheetCancel = "取 消";
  static constexpr const char* kSheetDelete = "删 除";

  MyVideoViewController() = default;
  ~MyVideoViewController() override;

  int segmentControlTag = kOffLineList;
  std::string cleanSectionTitle;
  bool hasDataToDel = false;
  std::shared_ptr<SegmentControlViewController> segmentControlViewController;
  std::shared_ptr<ui::Button> editBtn;  // sends editRelatedData

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void changeSegmentSelection(ui::Button& sender);
  void selectedRelatedTableViewController(int index);
  int findChildOnMyVideoViewController();
  void cleanRelatedData();
  void actionSheetClickedButton(ui::ActionSheet& sheet, int buttonIndex) override;
  void cleanChildDataWith(int index);
  void editRelatedData();
  void showInfoView(const ui::Notification& note);
  void showOfflineProgressBar();
  void collectionShowDetails(const ui::Notification& note);
  void pushHTML5(const ui::Notification& note);
  void detailsViewRemove();

  // The list shown, null when none.
  std::shared_ptr<ui::ViewController> currentList() const { return list_; }

 private:
  std::shared_ptr<ui::ViewController> list_;
  ui::ScopedObservation observation_;
};

}  // namespace screens::myvideos
