#include "screens/myvideos/MyVideoCell.h"

#include <sys/stat.h>

#include "app/Utility.h"
#include "app/posters/PosterLoader.h"
#include "screens/myvideos/MyVideosShared.h"
#include "ui/view/Font.h"

namespace screens::myvideos {

namespace {
ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }
}  // namespace

MyVideoCell::MyVideoCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, "") {
  setFrame({0, 0, kRowWidth, kRowHeight});
  auto background = std::make_shared<ui::View>(ui::Rect{0, 0, kRowWidth, kRowHeight});
  background->setBackgroundColor(uiColor(app::Palette::colorForMyVideo()));
  setBackgroundView(background);
  setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  cellImageBG = std::make_shared<ui::View>(ui::Rect{kPlayX, 10, 60, 80});
  cellImageBG->setBackgroundColor(ui::Color::clear());
  cellImage = std::make_shared<ui::ImageView>(ui::Rect{kPlayX, 10, 60, 80});
  cellImage->setCornerRadius(2);
  cellImage->setClipsToBounds(true);
  cellImage->setContentMode(ui::ContentMode::ScaleToFill);
  cellLabel = std::make_shared<ui::Label>(ui::Rect{95, 12, 210, 22});
  cellLabel->setBackgroundColor(ui::Color::clear());
  cellLabel->setFont(ui::Font::boldSystem(18));
  cellLabel->setTextColor(uiColor(app::Palette::colorForCellLabelTitle()));
  contentView()->addSubview(cellImageBG);
  contentView()->addSubview(cellImage);
  contentView()->addSubview(cellLabel);
}

void MyVideoCell::addPlayButton(std::shared_ptr<ui::Button> button) {
  playButton = std::move(button);
  playButton->setBackgroundColor(ui::Color::clear());
  playButton->setBackgroundImage(ui::Image::fromBundle("imgHit", "png").stretchable(7, 0), ui::ControlStateNormal);
  playButton->setBackgroundImage(ui::Image::fromBundle("imgHitLight", "png").stretchable(7, 0),
                                 ui::ControlStateHighlighted);
  playButton->setFrame(cellImageBG->frame());
  contentView()->addSubview(playButton);
}

void MyVideoCell::showPoster(const std::string& recordId, const std::string& url) {
  const ui::Image placeholder = ui::Image::fromBundle("cellDefaultImg", "png");
  const std::string thumb = app::AppFolders::thumbnailPath(recordId);
  struct stat st;
  if (!thumb.empty() && stat(thumb.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    app::PosterLoader::shared().cancelPoster(cellImage.get());
    if (const ui::Image image = ui::Image::fromFile(thumb)) cellImage->setImage(image);
    return;
  }
  app::PosterLoader::shared().setPoster(cellImage, url, placeholder);
}

void MyVideoCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const ui::ViewPtr& bg = backgroundView();
  if (!bg) return;
  const double h = frame().size.height, w = frame().size.width;
  if (isEdit) {
    xIndent = kEditIndent;
    if (bg->subviewsOfType<EditCoverView>().empty()) {
      // The cover grows leftwards from the background's left edge over the strip it fills.
      auto cover = std::make_shared<EditCoverView>(ui::Rect{0, 0, 0, h});
      if (!identifier().empty()) cover->setIdentifier(identifier() + ".editcover");
      cover->setBackgroundColor(uiColor(app::Palette::colorForMyVideo()));
      bg->addSubview(cover);
      const ui::Rect filled{-xIndent, 0, xIndent, h};
      ui::View::animate(kEditCoverSeconds, [cover, filled] { cover->setFrame(filled); });
    }
    bg->setFrame({xIndent, 0, w - xIndent, h});
    if (playButton)
      playButton->setFrame({kPlayXEditing, playButton->frame().origin.y, playButton->frame().size.width,
                            playButton->frame().size.height});
  } else {
    for (const auto& cover : bg->subviewsOfType<EditCoverView>()) {
      if (playButton)
        playButton->setFrame(
            {kPlayX, playButton->frame().origin.y, playButton->frame().size.width, playButton->frame().size.height});
      cover->removeFromSuperview();
    }
  }
}

void MyVideoCell::willTransitionToState(unsigned state) {
  const ui::ViewPtr& bg = backgroundView();
  if (!bg) return;
  const double h = frame().size.height;
  if (state & ui::CellStateShowingDeleteConfirmation) {
    auto cover = std::make_shared<DeleteCoverView>(ui::Rect{kDeleteCoverX, 0, kDeleteCoverWidth, h});
    cover->setBackgroundColor(uiColor(app::Palette::colorForMyVideo()));
    bg->addSubview(cover);
    if (onDeleteConfirmation) onDeleteConfirmation(true);
  } else {
    for (const auto& cover : bg->subviewsOfType<DeleteCoverView>()) cover->removeFromSuperview();
    if (onDeleteConfirmation) onDeleteConfirmation(false);
  }
}

}  // namespace screens::myvideos
