/*
 * Draws the common row of a video list: poster, name, an optional play button over the poster, and
 * the covers that hide the background's edges during editing. The owner builds the cell, calls
 * showPoster and addPlayButton, and sets isEdit followed by a layout request; layoutSubviews then
 * moves the background and play button to match. The delete cover is driven separately by
 * willTransitionToState. Poster loads finish later on, so the cell keeps the ticket of its pending
 * load and cancels it when it is reused or destroyed.
 */
#include "screens/myvideos/MyVideoCell.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "app/Utility.h"
#include "app/posters/PosterLoader.h"
#include "screens/myvideos/MyVideosShared.h"
#include "ui/view/Font.h"

namespace screens::myvideos {

namespace {

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

// Poster URLs whose last fetch failed (main thread only): their rows keep the no-poster picture
// up while they are asked for again, rather than blinking empty on each refresh.
std::set<std::string>& failedPosters() {
  // Allocated once and never freed, so a poster callback that comes late during exit still finds a
  // live set.
  static auto* urls = new std::set<std::string>();
  return *urls;
}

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
  // The width here is only a start; layoutSubviews recomputes it from the content view with the
  // same margin.
  cellLabel = std::make_shared<ui::Label>(ui::Rect{kLabelX, 12, kRowWidth - kLabelX - kLabelRightMargin, 22});
  cellLabel->setBackgroundColor(ui::Color::clear());
  cellLabel->setFont(ui::Font::boldSystem(18));
  // A long series name loses its middle, not the ".N" of the episode at its end.
  cellLabel->setLineBreakMode(ui::LineBreakMode::MiddleTruncation);
  cellLabel->setTextColor(uiColor(app::Palette::colorForCellLabelTitle()));
  contentView()->addSubview(cellImageBG);
  contentView()->addSubview(cellImage);
  contentView()->addSubview(cellLabel);
}

MyVideoCell::~MyVideoCell() {
  // A ticket of 0 means no load is pending.
  if (posterLoader_ && posterTicket_ != 0) posterLoader_->cancelLoad(posterTicket_);
}

// Meant to be called once per cell: a second call would leave the first button in the content
// view, where layoutSubviews no longer moves it. Being added last, the button lies above the
// poster and takes its touches.
void MyVideoCell::addPlayButton(std::shared_ptr<ui::Button> button) {
  playButton = std::move(button);
  playButton->setBackgroundColor(ui::Color::clear());
  playButton->setBackgroundImage(ui::Image::fromBundle("imgHit", "png").stretchable(7, 0), ui::ControlStateNormal);
  playButton->setBackgroundImage(ui::Image::fromBundle("imgHitLight", "png").stretchable(7, 0),
                                 ui::ControlStateHighlighted);
  playButton->setFrame(cellImageBG->frame());
  contentView()->addSubview(playButton);
}

// Shows the saved thumbnail if there is one, and otherwise asks the loader for the URL. The
// earlier load is cancelled first, so that its picture cannot arrive over the new record's.
void MyVideoCell::showPoster(const std::string& recordId, const std::string& url) {
  if (posterLoader_ && posterTicket_ != 0) posterLoader_->cancelLoad(posterTicket_);
  posterTicket_ = 0;
  const std::string thumb = app::AppFolders::thumbnailPath(recordId);
  struct stat st;
  // Only a regular file counts as a thumbnail; a missing path or a directory falls through to the
  // loader.
  if (!thumb.empty() && stat(thumb.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A thumbnail that does not decode leaves the poster view as it is; nothing is fetched.
    if (const ui::Image image = ui::Image::fromFile(thumb)) cellImage->setImage(image);
    return;
  }
  const auto noPoster = [] { return ui::Image::fromBundle("cellDefaultImg", "png"); };
  cellImage->setImage(failedPosters().count(url) ? noPoster() : ui::Image());
  posterLoader_ = &app::PosterLoader::shared();
  // Weak, because a table reload can drop the cell while its poster is still on the way.
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  const uint64_t ticket = posterLoader_->load(url, [weak, url, noPoster](const ui::Image& poster) {
    // The outcome is noted before the cell is looked up, so it counts even if the cell is gone. A
    // URL that fails once starts with the no-poster picture in the next row that asks for it, and
    // a later success takes it off the list.
    if (poster) {
      failedPosters().erase(url);
    } else if (!url.empty()) {
      failedPosters().insert(url);
    }
    auto self = std::static_pointer_cast<MyVideoCell>(weak.lock());
    if (!self) return;
    self->posterTicket_ = 0;
    self->cellImage->setImage(poster ? poster : noPoster());
  });
  // 0 when a poster in memory (or none to be had) answered at once.
  posterTicket_ = ticket;
}

void MyVideoCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  // The name keeps to the content, which edit mode and a delete confirmation narrow.
  const ui::Rect name = cellLabel->frame();
  // Clamped at 0, since a very narrow content view would otherwise give the label a negative
  // width.
  cellLabel->setFrame({name.x(), name.y(), std::max(0.0, contentView()->frame().width() - name.x() - kLabelRightMargin),
                       name.height()});
  const ui::ViewPtr& bg = backgroundView();
  if (!bg) return;
  const double h = frame().size.height, w = frame().size.width;
  if (isEdit) {
    xIndent = kEditIndent;
    // Layout runs many times while editing, so the cover is made and animated only when none is
    // there yet.
    if (bg->subviewsOfType<EditCoverView>().empty()) {
      // The cover grows leftwards from the background's left edge over the strip it fills.
      auto cover = std::make_shared<EditCoverView>(ui::Rect{0, 0, 0, h});
      if (!identifier().empty()) cover->setIdentifier(identifier() + ".editcover");
      cover->setBackgroundColor(uiColor(app::Palette::colorForMyVideo()));
      bg->addSubview(cover);
      // In the background's own coordinates, which start at the indent. With an indent of 40 in a
      // row 320 wide, the background covers 40 to 320 and the cover -40 to 0, which is 0 to 40 of
      // the row.
      const ui::Rect filled{-xIndent, 0, xIndent, h};
      ui::View::animate(kEditCoverSeconds, [cover, filled] { cover->setFrame(filled); });
    }
    bg->setFrame({xIndent, 0, w - xIndent, h});
    if (playButton)
      playButton->setFrame({kPlayXEditing, playButton->frame().origin.y, playButton->frame().size.width,
                            playButton->frame().size.height});
  } else {
    // An existing cover is the sign that the row was in edit mode, so the play button is moved
    // back once, on the way out, and not on each ordinary layout.
    for (const auto& cover : bg->subviewsOfType<EditCoverView>()) {
      if (playButton)
        playButton->setFrame(
            {kPlayX, playButton->frame().origin.y, playButton->frame().size.width, playButton->frame().size.height});
      cover->removeFromSuperview();
    }
  }
}

// Opens the delete cover when the state has the confirmation bit and folds it away for any other
// state. Without a cover the second branch only reports false, so onDeleteConfirmation may be told
// false several times in a row.
void MyVideoCell::willTransitionToState(unsigned state) {
  const ui::ViewPtr& bg = backgroundView();
  if (!bg) return;
  const double h = frame().size.height, w = frame().size.width;
  // Under the delete button, and folded away at the row's right edge.
  const ui::Rect shown{kDeleteCoverX, 0, kDeleteCoverWidth, h}, folded{w, 0, 0, h};
  if (state & ui::CellStateShowingDeleteConfirmation) {
    // Starts with no width at the right edge, so the animation makes it grow leftwards.
    auto cover = std::make_shared<DeleteCoverView>(folded);
    if (!identifier().empty()) cover->setIdentifier(identifier() + ".deletecover");
    cover->setBackgroundColor(uiColor(app::Palette::colorForMyVideo()));
    bg->addSubview(cover);
    if (deleteCoverSeconds > 0) {
      ui::View::animate(deleteCoverSeconds, [cover, shown] { cover->setFrame(shown); });
    } else {
      cover->setFrame(shown);
    }
    if (onDeleteConfirmation) onDeleteConfirmation(true);
  } else {
    for (const auto& cover : bg->subviewsOfType<DeleteCoverView>()) {
      // With no animation time the cover is removed at once, as there is no completion to wait
      // for.
      if (!(deleteCoverSeconds > 0)) {
        cover->removeFromSuperview();
        continue;
      }
      // Set to full size first, so the fold starts from there even if the opening had not
      // finished.
      cover->setFrame(shown);
      // The completion holds the cover weakly, so it does not keep alive a view that has already
      // gone with its row.
      std::weak_ptr<ui::View> weakCover = cover;
      ui::View::animate(
          deleteCoverSeconds, [cover, folded] { cover->setFrame(folded); },
          [weakCover](bool) {
            if (auto c = weakCover.lock()) c->removeFromSuperview();
          });
    }
    if (onDeleteConfirmation) onDeleteConfirmation(false);
  }
}

}  // namespace screens::myvideos
