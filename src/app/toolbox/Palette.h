// The colour palette of the screens: opaque RGB colours, the system greys, and pattern colours
// that tile a bundle image. The view layer turns a Color into its own colour object.
#pragma once

#include <string>
#include <string_view>

namespace app {

struct Color {
  float red = 0, green = 0, blue = 0, alpha = 0;  // 0..1
  // Full path of the bundle png the colour tiles; "" for a plain colour. A pattern whose image
  // is missing is a clear colour without pattern.
  std::string patternImage;

  bool operator==(const Color&) const = default;
};

class Palette {
 public:
  Palette() = delete;

  // Components 0..255, alpha 1.
  static Color colorWithRed(float red, float green, float blue);
  static Color darkGrayColor();  // the system dark grey (white 1/3)
  static Color blackColor();
  static Color redColor();
  // A pattern of the bundle image name.png.
  static Color patternColor(std::string_view imageName);
  // Path of the navigation bar's background image ("naviBarImg" png); "" when missing.
  static std::string imageForNaviBar();

  static Color colorForViewBackground();
  static Color colorForMyVideoTableBG();
  static Color colorForNavigationBar();
  static Color colorForCellLabelTitle();
  static Color colorForCellBackgroundNotClick();
  static Color colorForHistoryCellDetailLabel();
  static Color colorForOffLineCellProgressLabel();
  static Color colorForOffLineCellStatusLabel();
  static Color colorForOffLineCellProgressLabelFinish();
  static Color colorForOffLineSerialBtnLabel();
  static Color colorForOffLineSerialBtnHitLabel();
  static Color colorForOffLineSuspend();
  static Color colorForHotSearchTextBG();
  static Color colorForSearchSeparateBG();
  static Color colorForUsedProgressBarViewBG();
  static Color colorForTextProgressBarViewBG();
  static Color colorForDetailsPlayBtnTitle();
  static Color colorForDetailsLabelHeader();
  static Color colorForDetailsLabel();
  static Color colorForAdvicePlaceHolderText();
  static Color colorForAdviceContentTitle();
  static Color colorForClientCenterBtnTitle();
  static Color colorforclientcenterSecurity();
  static Color colorForSortBtnViewBG();
  static Color colorForDetailsTitleUnderLineBG();
  static Color colorForVIPageControlBG();
  static Color colorForHotSearchTitleViewBG();
  static Color colorForHistorySearchTitleViewBG();
  static Color colorForFindResultCellBG();
  static Color colorForFindResultSelectCellBG();
  static Color colorForMyVideo();
  static Color colorForOfflineProgressBarViewBG();
  static Color colorForOptionBtnColor();
  static Color colorForDetailsThirdPartContainerBG();

  // Colours no screen uses today.
  static Color colorForNavigationBariOS5();
  static Color colorForNavigationBarSpringiOS5();
  static Color colorForSpring();
  static Color colorForOrange();
  static Color colorForNightMode();
  static Color colorForItemBar();
  static Color colorForSelectedTitle();
  static Color colorForSelectedTitleSpring();
  static Color colorForCellBackgroundClick();
  static Color colorForHistorySearchTextBG();
  static Color colorForMoreTextColor();
  static Color colorForCommentCellBGOdd();
  static Color colorForClientCenterBG();
  static Color colorForCommentCellBGEven();
  static Color colorForAboutSectionTitle();
  static Color colorForAboutTextBackground();
  static Color colorForAboutTextColor();
  static Color colorForNormalTitle();
  static Color colorForCommentText();
  static Color colorForBtnMenuBackground();
  static Color colorForSingleOptionBG();
  static Color colorForCategoryCell();
  static Color colorForNavigationBarSpring();
  static Color colorForPageControlBG();
  static Color colorForSearchBtnBG();
  static Color colorForCategoryCellBGOdd();
  static Color colorForCategoryCellBGEven();
  static Color colorForCategory();
  static Color colorForCategoryCellBGClicked80();
  static Color colorForDetailsVideoImageBG();
  static Color colorForSelectedCellBG();
  static Color colorForDownLoadDivideBG();
  // The pattern of the bundle image named like the source for "乐视", red for any other.
  static Color colorForDetailsThirdPartButton(std::string_view source);
};

}  // namespace app
