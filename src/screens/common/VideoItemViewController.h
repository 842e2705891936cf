// VideoItemViewController: the 86 x 115-point poster tile of the category grid and of the
// recommendations pane: the poster on its frame, the name on a strip and the grade badge. It
// fetches its poster through the poster loader (the bare frame until then, no stand-in picture)
// and comes alive (title, badge, taps) only once the poster is there; a tile given another
// programme never shows the older one's poster.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/Value.h"
#include "ui/view/Image.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/ViewController.h"

namespace app {
class PosterLoader;
}

namespace screens {

// Posted (no object) when a live tile of the category grid is tapped; the category page opens
// the details screen from it.
inline constexpr const char* kCategoryVideoDetailsNotification = "categoryVideoDetailsNotify";
// Its userInfo: the film id, the poster (PNG bytes; posterFromUserInfo decodes them), the
// poster URL, the title text, and the feed's grade as given (not doubled).
inline constexpr const char* kCategoryIDKey = "categoryIDKey";
inline constexpr const char* kCategoryVideoImageKey = "categoryVideoImageKey";
inline constexpr const char* kCategoryVideoLinkKey = "categoryVideoLinkKey";
inline constexpr const char* kCategoryVideoLabelTextKey = "categoryVideoLabelTextKey";
inline constexpr const char* kDetailsVideoGradeKey = "detailsVideoGrade";

// One programme as a tile shows it.
struct VideoItem {
  std::string videoID;    // the film id, decimal
  std::string name;       // shown on the title strip
  std::string imageLink;  // the full poster URL
  std::string grade;      // the feed's grade (0 to 5) as text
  std::string intro;      // the introduction (the recommendations pane hands it on)
};

class VideoItemViewController : public ui::ViewController {
 public:
  static constexpr double kWidth = 86;
  static constexpr double kHeight = 115;
  // The frame, the poster inside it, the title strip and the badge (its two labels side by
  // side, so "8" and ".5" read as one grade).
  static inline const ui::Rect kPosterFrame{3, 3, 80, 109};
  static inline const ui::Rect kTitleFrame{3, 91, 80, 21};
  static inline const ui::Rect kBadgeFrame{49, 3, 34, 16};

  // Posters come from the application's loader, or from the one given (which must outlive
  // the tile).
  VideoItemViewController();
  explicit VideoItemViewController(app::PosterLoader& loader);
  ~VideoItemViewController() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // Makes the tile show item: whatever it showed before goes (poster, title, badge, and a
  // poster still on its way is dropped), the bare frame shows and the poster is asked for.
  // When the poster arrives the tile shows it with its title strip and grade badge and starts
  // reporting taps; a poster that cannot be had leaves the bare frame and a silent tile.
  // The tile's view is named "tile.<id>" for scripts and tests.
  void showVideo(const VideoItem& item);

  // The category grid: a tap on the poster posts kCategoryVideoDetailsNotification.
  void addCategoryGestureAction();
  // The recommendations pane: a tap anywhere on the tile runs action, once the poster is shown.
  void addTileTapAction(std::function<void(VideoItemViewController& tile)> action);
  // What a tap on the poster does: posts the notification when the poster is there, and logs
  // the usage event "VideoItem" with the title either way.
  void handleCategorySingleTap();
  // The notification's userInfo from the tile's current values.
  ui::Dictionary categoryUserInfo() const;
  // The poster a notification's userInfo carries; empty when it carries none.
  static ui::Image posterFromUserInfo(const ui::Value& userInfo);

  // The two grade texts of a feed grade: the grade doubled, to one decimal, cut at the point
  // ("4.25" gives "8" and ".5"; text that is no number counts as 0).
  static std::string bigGradeText(const std::string& grade);
  static std::string smallGradeText(const std::string& grade);

  const std::shared_ptr<ui::ImageView>& videoImageView() const { return videoImageView_; }
  const std::shared_ptr<ui::ImageView>& videoImageBGView() const { return videoImageBGView_; }
  const std::shared_ptr<ui::Label>& videoTitleLabel() const { return videoTitleLabel_; }
  const std::shared_ptr<ui::ImageView>& numberImageView() const { return numberImageView_; }
  const std::shared_ptr<ui::Label>& bigNumberLabel() const { return bigNumberLabel_; }
  const std::shared_ptr<ui::Label>& smallNumberLabel() const { return smallNumberLabel_; }

  const std::string& videoIDStr() const { return item_.videoID; }
  const std::string& videoImageLink() const { return item_.imageLink; }
  const std::string& videoNumberString() const { return item_.grade; }
  const std::string& detailsIntro() const { return item_.intro; }
  const VideoItem& videoItem() const { return item_; }
  // The poster is shown (the tile is live).
  bool isImageDownLoad() const { return imageDownLoaded_; }

 private:
  void initBackgroundView();
  void clearShown();
  void posterArrived(const ui::Image& poster);

  app::PosterLoader* loader_;
  VideoItem item_;
  bool imageDownLoaded_ = false;
  uint64_t ticket_ = 0;      // the poster request in flight, 0 when none
  uint64_t generation_ = 0;  // bumped by every showVideo; older answers are dropped
  std::shared_ptr<ui::ImageView> videoImageView_, videoImageBGView_, numberImageView_;
  std::shared_ptr<ui::Label> videoTitleLabel_, bigNumberLabel_, smallNumberLabel_;
};

}  // namespace screens
