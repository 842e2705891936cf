// VideoItemView: the 86 x 115-point poster control of the hot tab's strips: the poster, its
// title on a band at the bottom and the doubled grade in the top right corner. The poster
// comes through the poster loader (memory, cache file, image host); a tap posts
// "theHotVideoDetailsNotify". TheHotTBCell is the row cell of the hot tab.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/Value.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/TableViewCell.h"
#include "ui/view/View.h"

namespace app {
class PosterLoader;
}

namespace screens::hot {

inline constexpr const char* kTheHotVideoDetailsNotification = "theHotVideoDetailsNotify";
inline constexpr const char* kCategoryIDKey = "categoryIDKey";
inline constexpr const char* kCategoryVideoImageKey = "categoryVideoImageKey";
inline constexpr const char* kCategoryVideoLinkKey = "categoryVideoLinkKey";
inline constexpr const char* kCategoryVideoLabelTextKey = "categoryVideoLabelTextKey";
inline constexpr const char* kDetailsVideoGradeKey = "detailsVideoGrade";
inline constexpr const char* kDetailsTheHotCategoryKey = "detailsTheHotCategory";

// "TheHotIndexPath<row>": set once a poster of that row of the hot tab has shown.
std::string rowFlagKey(int row);
bool rowFlag(int row);
void setRowFlag(int row);

class VideoItemView : public ui::View {
 public:
  static constexpr double kWidth = 86;
  static constexpr double kHeight = 115;

  // Made with the film id, title, grade text and the strip's table row (1 to 5); the poster
  // URL and strip title are set afterwards, then start() begins the poster load. Posters come
  // from the application's loader unless one is given (it must outlive the control).
  VideoItemView(const ui::Rect& frame, std::string videoID, std::string title, std::string grade, int row,
                app::PosterLoader* loader = nullptr);
  ~VideoItemView() override;

  void setVideoItemImgLink(std::string link) { imgLink_ = std::move(link); }
  void setDetailCateName(std::string name) { cateName_ = std::move(name); }
  // Builds the subviews and shows the poster from memory at once, else asks for it.
  void start();

  void layoutSubviews() override;
  // The tap: posts kTheHotVideoDetailsNotification with userInfo().
  void showDetailTap();
  ui::Dictionary userInfo() const;

  const std::string& videoItemID() const { return id_; }
  const std::string& videoItemTitle() const { return title_; }
  const std::string& videoItemGrade() const { return grade_; }
  const std::string& videoItemImgLink() const { return imgLink_; }
  const std::string& detailCateName() const { return cateName_; }
  int indexPathRowInt() const { return row_; }
  bool isInIDImgDic() const { return inMemory_; }
  bool isPosterShown() const { return shown_; }
  const std::shared_ptr<ui::ImageView>& videoItemImgView() const { return imgView_; }
  const std::shared_ptr<ui::Label>& videoTitleLabel() const { return titleLabel_; }
  const std::shared_ptr<ui::Label>& bigNumLabel() const { return bigLabel_; }
  const std::shared_ptr<ui::Label>& smallNumLabel() const { return smallLabel_; }

  // The two grade texts: the feed grade doubled to one decimal, cut at the point ("4.3" gives
  // "8" and ".6"; no number counts as 0).
  static std::string bigGradeText(const std::string& grade);
  static std::string smallGradeText(const std::string& grade);

 private:
  void requestPoster();
  void showPoster(const ui::Image& image);

  app::PosterLoader* loader_;
  std::string id_, title_, grade_, imgLink_, cateName_;
  int row_ = 0;
  bool inMemory_ = false;
  bool shown_ = false;
  uint64_t ticket_ = 0;
  std::shared_ptr<ui::ImageView> imgView_, gradeBGView_;
  std::shared_ptr<ui::Label> titleLabel_, bigLabel_, smallLabel_;
};

// The row cell: on its way out it lets go of the banner's view, which outlives the cell.
class TheHotTBCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "TheHotTBCellIdentifier";
  TheHotTBCell();
  ~TheHotTBCell() override;
  // The banner's long-lived view, when this cell carries it.
  std::weak_ptr<ui::View> bannerView;
  // Removes every subview but the banner's view, which is detached, not destroyed.
  void clearRow();
};

}  // namespace screens::hot
