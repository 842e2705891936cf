// The episode grid of the details screen: for a source with two or more links, numbered episode
// buttons five to a row, twenty at a time, under an optional strip of ranges. A tapped episode
// passes the play road's gates (network, the cost of a mobile network), writes its history
// record, then opens another site's page for an "http" link, or asks the details screen to play
// an episode of the own source.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/details/SerialDivideViewController.h"
#include "ui/NotificationCenter.h"
#include "ui/Value.h"
#include "ui/view/AlertView.h"
#include "ui/view/ScrollView.h"
#include "ui/view/ViewController.h"

namespace screens {

// What the grid asks of the details screen.
class DetailsDivideDelegate {
 public:
  virtual ~DetailsDivideDelegate() = default;
  // The episode request: kDetailsManage*Key below.
  virtual void willPlaySingleVideo(const ui::Dictionary& request) = 0;
  // {"detailsVideoPlayDistanceKey": the grid's new height less its old one, whole points}.
  virtual void shouldMoveHeightFromDivide(const ui::Dictionary& request) = 0;
};

// The grid's outside calls (the details screen hands it its own).
struct DivideServices {
  std::function<bool()> isConnection;
  std::function<std::optional<std::string>()> whichKindNetName;
  std::function<void()> netNotGood;
  static DivideServices standard();
};

// A stored record is this episode's when it carries the episode's display name or its link; any
// other record under the same key belongs to another film whose id and episode number run
// together into the same digits (film 12 episode 34, film 123 episode 4).
bool recordIsEpisode(const ui::Value& record, const std::string& episodeName, const std::string& link);

class DetailsDivideViewController : public ui::ViewController,
                                    public ui::ScrollViewDelegate,
                                    public ui::AlertViewDelegate {
 public:
  static constexpr const char* kName = "DetailsDivideViewController";
  // The serial dictionary's keys.
  static constexpr const char* kVideoArrKey = "detailsVideoArr";
  static constexpr const char* kVideoIDKey = "detailsVideoIDStr";
  static constexpr const char* kImageLinkKey = "categoryVideoImageLink";
  static constexpr const char* kDateKey = "detailsVideoDate";
  // The episode request's keys.
  static constexpr const char* kLinkKey = "detailsManageVideoLinkKey";
  static constexpr const char* kSerialIDKey = "detailsManageVideoSerialIDKey";
  static constexpr const char* kNameKey = "detailsManageVideoNameKey";
  static constexpr const char* kPlayTimeKey = "detailsManageVideoPlayTimeKey";
  static constexpr const char* kPressNumKey = "detailsManageVideoPressNumKey";
  static constexpr const char* kDistanceKey = "detailsVideoPlayDistanceKey";
  static constexpr const char* kNotPlayNotify = "detailsDivideNotPlayNotify";
  static constexpr double kScrollerRoom = 40;
  static constexpr double kBuildDelay = 0.1;

  // screen: the details screen, the sender of the notifications the grid posts and the only one
  // whose "detailsDivideNotPlayNotify" it takes.
  DetailsDivideViewController(const ui::Dictionary& serialDic, bool isSerialBtnView,
                              std::weak_ptr<DetailsDivideDelegate> delegate, const void* screen,
                              DivideServices services = DivideServices::standard());
  ~DetailsDivideViewController() override;

  // The grid height for count episodes: four rows at most (a range holds twenty).
  static int gridHeight(size_t count, bool withScroller);

  std::vector<std::string> videoLinkArr;
  std::string videoName;
  std::string videoID;
  std::string videoImageLink;
  ui::Date videoDate;
  std::string thirdPartName;
  bool isSerialViewFlag = false;
  std::shared_ptr<SerialDivideViewController> serialDivideViewController;
  int videoDivideBtnNum = 0;
  int viewMoveHeight = 0;
  std::string btnTagStr;
  std::string videoPressName;
  std::string videoLinkStr;
  std::string videoSerialID;
  double videoPlayTimeDou = 0;
  bool isPlay = false;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void initDivideBtn();
  void showSerialBtn(DivideButton& button);
  void initSerialBtn(int count, int priorNum);
  void checkEnvironmentBeforePlay(PlaySerialButton& button);
  void playSingleVideo();
  // Writes the episode's history record; false (nothing written) when its key holds another
  // film's record.
  bool initVideoHistoryPlist(const std::string& episode);
  void isNotPlay() { isPlay = false; }
  void alertViewClickedButton(ui::AlertView& alert, int buttonIndex) override;
  void scrollViewWillBeginDragging(ui::ScrollView&) override;
  void scrollViewDidEndDecelerating(ui::ScrollView&) override;

  std::vector<std::shared_ptr<PlaySerialButton>> episodeButtons() const;
  std::vector<std::shared_ptr<DivideButton>> rangeButtons() const;

 private:
  std::string episodeName(const std::string& episode) const;
  std::optional<std::string> linkOf(const std::string& episode) const;

  std::weak_ptr<DetailsDivideDelegate> delegate_;
  const void* screen_ = nullptr;
  DivideServices services_;
  ui::ObserverId notPlayObserver_ = 0;
  uint64_t buildGeneration_ = 0;
  std::shared_ptr<ui::AlertView> costAlert_;
};

}  // namespace screens
