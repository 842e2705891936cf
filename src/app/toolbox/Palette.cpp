/*
 * Builds the app's colours in three ways: from 0..255 components through colorWithRed, from fixed
 * greys and primaries, and from bundle images through patternColor. The named colours are thin
 * wrappers over these, so a change to a builder reaches each colour made with it, while a change
 * to one named colour leaves others with equal numbers alone. Nothing is cached: each call builds
 * a new Color, and the pattern ones look up their image again.
 */
#include "app/toolbox/Palette.h"

#include "ui/Bundle.h"

namespace app {

// Scales each component by 255, so 57 becomes about 0.224 and 255 exactly 1. Values are not
// clamped: one outside 0..255 gives a component outside 0..1. The empty last member marks a plain
// colour.
Color Palette::colorWithRed(float red, float green, float blue) {
  return {red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f, {}};
}

// White 1/3 equals 85 of 255 in each component.
Color Palette::darkGrayColor() { return {1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f, {}}; }
Color Palette::blackColor() { return {0, 0, 0, 1.0f, {}}; }
Color Palette::redColor() { return {1.0f, 0, 0, 1.0f, {}}; }

// A Color starts with every component and alpha at 0. When the image is found only the path and
// alpha are set, so red, green and blue stay 0 and the path is what tells a pattern from opaque
// black. When it is missing alpha stays 0, which leaves the result equal to a default Color.
Color Palette::patternColor(std::string_view imageName) {
  Color c;
  c.patternImage = ui::Bundle::main().pathForResource(imageName, "png");
  if (!c.patternImage.empty()) c.alpha = 1.0f;
  return c;
}

// Gives the path itself rather than a Color, unlike the pattern colours below.
std::string Palette::imageForNaviBar() { return ui::Bundle::main().pathForResource("naviBarImg", "png"); }

// The source text doubles as the image name, so the bundle picture must carry exactly that name;
// if it is missing the result is clear, not red.
Color Palette::colorForDetailsThirdPartButton(std::string_view source) {
  return source == "乐视" ? patternColor(source) : redColor();
}

// StatusBarToast::style also takes its text colour from here, so a change shows in the toasts too.
Color Palette::colorForViewBackground() { return colorWithRed(245, 245, 245); }
Color Palette::colorForMyVideoTableBG() { return colorWithRed(245, 245, 245); }
// The toast background uses the same 57, 57, 57 but spells it out itself; to keep the two alike,
// change both.
Color Palette::colorForNavigationBar() { return colorWithRed(57, 57, 57); }
Color Palette::colorForCellLabelTitle() { return colorWithRed(34, 35, 45); }
Color Palette::colorForCellBackgroundNotClick() { return colorWithRed(216, 216, 215); }
// This and the next two greys are equal but independent, so each label can be recoloured alone.
Color Palette::colorForHistoryCellDetailLabel() { return colorWithRed(98, 98, 98); }
Color Palette::colorForOffLineCellProgressLabel() { return colorWithRed(98, 98, 98); }
Color Palette::colorForOffLineCellStatusLabel() { return colorWithRed(98, 98, 98); }
Color Palette::colorForOffLineCellProgressLabelFinish() { return colorWithRed(86, 141, 67); }
Color Palette::colorForOffLineSerialBtnLabel() { return colorWithRed(60, 57, 52); }
Color Palette::colorForOffLineSerialBtnHitLabel() { return colorWithRed(205, 205, 205); }
Color Palette::colorForHotSearchTextBG() { return colorWithRed(140, 118, 118); }
Color Palette::colorForSearchSeparateBG() { return colorWithRed(222, 222, 222); }
Color Palette::colorForUsedProgressBarViewBG() { return colorWithRed(109, 109, 109); }
Color Palette::colorForTextProgressBarViewBG() { return colorWithRed(218, 218, 218); }
Color Palette::colorForDetailsPlayBtnTitle() { return colorWithRed(122, 34, 0); }
Color Palette::colorForDetailsLabelHeader() { return colorWithRed(62, 59, 53); }
Color Palette::colorForAdvicePlaceHolderText() { return colorWithRed(153, 153, 153); }
Color Palette::colorForAdviceContentTitle() { return colorWithRed(51, 51, 51); }
Color Palette::colorForClientCenterBtnTitle() { return colorWithRed(128, 128, 128); }
Color Palette::colorforclientcenterSecurity() { return colorWithRed(81, 95, 110); }
Color Palette::colorForNavigationBariOS5() { return colorWithRed(209, 118, 13); }
// Same green as colorForSpring, written out separately.
Color Palette::colorForNavigationBarSpringiOS5() { return colorWithRed(144, 190, 10); }
Color Palette::colorForSpring() { return colorWithRed(144, 190, 10); }
Color Palette::colorForOrange() { return colorWithRed(239, 147, 42); }
Color Palette::colorForNightMode() { return colorWithRed(80, 80, 80); }
Color Palette::colorForItemBar() { return colorWithRed(223, 53, 54); }
Color Palette::colorForSelectedTitle() { return colorWithRed(175, 141, 113); }
Color Palette::colorForSelectedTitleSpring() { return colorWithRed(86, 107, 5); }
Color Palette::colorForCellBackgroundClick() { return colorWithRed(39, 39, 39); }
Color Palette::colorForHistorySearchTextBG() { return colorWithRed(187, 187, 187); }
Color Palette::colorForMoreTextColor() { return colorWithRed(62, 59, 53); }
// Unlike the category cells' odd and even colours, which share one image, the comment cells' two
// greys differ: 250 here and 211 for even.
Color Palette::colorForCommentCellBGOdd() { return colorWithRed(250, 250, 250); }
Color Palette::colorForClientCenterBG() { return colorWithRed(250, 250, 250); }
Color Palette::colorForCommentCellBGEven() { return colorWithRed(211, 211, 211); }
Color Palette::colorForAboutSectionTitle() { return colorWithRed(0, 255, 252); }
Color Palette::colorForAboutTextBackground() { return colorWithRed(95, 93, 89); }
Color Palette::colorForAboutTextColor() { return colorWithRed(255, 255, 255); }
// This and the next two follow darkGrayColor, so changing that grey changes all three.
Color Palette::colorForOffLineSuspend() { return darkGrayColor(); }
Color Palette::colorForDetailsLabel() { return darkGrayColor(); }
Color Palette::colorForNormalTitle() { return darkGrayColor(); }
Color Palette::colorForCommentText() { return blackColor(); }
// From here on the string is the bundle image's name without its extension. It is the lookup key
// and often differs from the method's name, so renaming a method must leave it alone, and renaming
// a picture means changing it here.
Color Palette::colorForSortBtnViewBG() { return patternColor("sortBtnViewBG"); }
Color Palette::colorForDetailsTitleUnderLineBG() { return patternColor("detailsTitleUnderlineBG"); }
Color Palette::colorForVIPageControlBG() { return patternColor("viPageControlBG"); }
Color Palette::colorForHotSearchTitleViewBG() { return patternColor("hotSearchTitleViewBG"); }
Color Palette::colorForHistorySearchTitleViewBG() { return patternColor("historySearchTitleViewBG"); }
Color Palette::colorForFindResultCellBG() { return patternColor("findResultCellBG"); }
Color Palette::colorForFindResultSelectCellBG() { return patternColor("findResultCellSelectBG"); }
Color Palette::colorForMyVideo() { return patternColor("myVideoCellBG"); }
Color Palette::colorForOfflineProgressBarViewBG() { return patternColor("offlineProgressBarViewBG"); }
Color Palette::colorForOptionBtnColor() { return patternColor("optionBtnBG"); }
Color Palette::colorForDetailsThirdPartContainerBG() { return patternColor("thirdPartContainerBG"); }
Color Palette::colorForBtnMenuBackground() { return patternColor("btn-banner"); }
Color Palette::colorForSingleOptionBG() { return patternColor("singleOptionBG"); }
Color Palette::colorForCategoryCell() { return patternColor("categoryCellBG"); }
Color Palette::colorForNavigationBarSpring() { return patternColor("naviBarSpring"); }
Color Palette::colorForPageControlBG() { return patternColor("pageControlBG"); }
// Takes the picture named for the history button, so replacing that image changes this colour as
// well.
Color Palette::colorForSearchBtnBG() { return patternColor("historyBtnBG"); }
// Odd and even rows name the same image and so look alike; striping them would need a second
// picture.
Color Palette::colorForCategoryCellBGOdd() { return patternColor("cellBGLine80"); }
Color Palette::colorForCategoryCellBGEven() { return patternColor("cellBGLine80"); }
Color Palette::colorForCategory() { return patternColor("cellBGLine65"); }
Color Palette::colorForCategoryCellBGClicked80() { return patternColor("cellBGClick80"); }
Color Palette::colorForDetailsVideoImageBG() { return patternColor("detailImageBG"); }
Color Palette::colorForSelectedCellBG() { return patternColor("selectedcellBG"); }
Color Palette::colorForDownLoadDivideBG() { return patternColor("divideBG"); }

}  // namespace app
