/*
 * Shows one poster tile of the hot tab and reports taps on it. start() builds the subviews, then
 * either shows a poster the loader holds in memory or asks for it; both ways end in showPoster(),
 * which fills in the title and grade and sets the row's stored flag. layoutSubviews() asks again
 * after a load that brought no picture, while shown_ and ticket_ hold back a second request. The
 * image link has to be set before start(), since an empty link requests nothing.
 */
#include "screens/hot/VideoItemView.h"

#include <cmath>
#include <cstdio>

#include "app/posters/PosterLoader.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/TextFormats.h"
#include "app/toolbox/ViewHelpers.h"
#include "ui/NotificationCenter.h"
#include "ui/UserDefaults.h"
#include "ui/view/Color.h"
#include "ui/view/Font.h"
#include "ui/view/GestureRecognizer.h"

namespace screens::hot {

namespace {

// Works in text because the formatters take the number as text: "4.3" becomes 8.6 and leaves as
// "8.600000". Infinity and NaN turn into 0. The bound also keeps the printed number, at most some
// 40 digits with six decimals, well inside the 64 bytes.
std::string doubledGrade(const std::string& grade) {
  double value = static_cast<double>(ui::Value(grade).floatValue()) * 2.0;
  if (!std::isfinite(value) || std::fabs(value) >= 1e40) value = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

}  // namespace

std::string rowFlagKey(int row) { return "TheHotIndexPath" + std::to_string(row); }

bool rowFlag(int row) { return ui::UserDefaults::standard().boolean(rowFlagKey(row)); }

// Several posters share one row, so the early return spares a write and a synchronize for each
// poster after the first.
void setRowFlag(int row) {
  if (rowFlag(row)) return;
  ui::UserDefaults::standard().set(rowFlagKey(row), ui::Value(true));
  ui::UserDefaults::standard().synchronize();
}

std::string VideoItemView::bigGradeText(const std::string& grade) {
  return app::TextFormats::bigNumberAtVideoItem(ui::Value(doubledGrade(grade)));
}

std::string VideoItemView::smallGradeText(const std::string& grade) {
  return app::TextFormats::smallNumberAtVideoItem(ui::Value(doubledGrade(grade)));
}

VideoItemView::VideoItemView(const ui::Rect& frame, std::string videoID, std::string title, std::string grade, int row,
                             app::PosterLoader* loader)
    : ui::View(frame),
      loader_(loader ? loader : &app::PosterLoader::shared()),
      id_(std::move(videoID)),
      title_(std::move(title)),
      grade_(std::move(grade)),
      row_(row) {}

// A nonzero ticket means the load has not answered yet. The loader is used here, so it must still
// exist.
VideoItemView::~VideoItemView() {
  if (ticket_ != 0) loader_->cancelLoad(ticket_);
}

void VideoItemView::start() {
  // imgView_ doubles as the mark that the subviews exist; a second start() would otherwise stack
  // another set on top.
  if (imgView_) return;
  setIdentifier("hot.item." + id_);
  const double w = bounds().width();
  imgView_ = ui::View::make<ui::ImageView>(bounds());
  imgView_->setUserInteractionEnabled(true);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  // This view owns the image view that carries the recognizer, so a strong capture would keep the
  // tile alive through its own subview. weak_from_this() also needs the tile to be held by a
  // shared_ptr already, which is why this is not done in the constructor.
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  tap->addAction([weak](ui::GestureRecognizer&) {
    if (auto self = std::static_pointer_cast<VideoItemView>(weak.lock())) self->showDetailTap();
  });
  imgView_->addGestureRecognizer(tap);
  addSubview(imgView_);

  // The band ends at 95 + 20 = 115, the height of the tile. Its text stays empty until a poster
  // shows.
  titleLabel_ = ui::View::make<ui::Label>(ui::Rect(0, 95, w, 20));
  titleLabel_->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForVIPageControlBG()));
  titleLabel_->setTextColor(ui::Color::white());
  titleLabel_->setFont(ui::Font::boldSystem(11));
  titleLabel_->setTextAlignment(ui::TextAlignment::Center);
  addSubview(titleLabel_);

  // The badge spans x 58 to 86, the right edge of the tile, and stays invisible until
  // showPoster(). The two labels over it meet at x 74, one aligned right and the other left, so
  // "8" and ".6" read as one number.
  gradeBGView_ = ui::View::make<ui::ImageView>(ui::Rect(58, 2, 28, 15));
  gradeBGView_->setImage(ui::Image::fromBundle("numberBG", "png"));
  gradeBGView_->setAlpha(0);
  addSubview(gradeBGView_);

  bigLabel_ = ui::View::make<ui::Label>(ui::Rect(58, 1, 16, 15));
  bigLabel_->setBackgroundColor(ui::Color::clear());
  bigLabel_->setTextAlignment(ui::TextAlignment::Right);
  bigLabel_->setTextColor(ui::Color::white());
  bigLabel_->setFont(ui::Font::named("Helvetica-Bold", 10));
  addSubview(bigLabel_);

  smallLabel_ = ui::View::make<ui::Label>(ui::Rect(74, 1, 12, 15));
  smallLabel_->setBackgroundColor(ui::Color::clear());
  smallLabel_->setTextAlignment(ui::TextAlignment::Left);
  smallLabel_->setTextColor(ui::Color::rgb255(244, 244, 244));
  smallLabel_->setFont(ui::Font::named("Helvetica-Bold", 9));
  addSubview(smallLabel_);

  // This comes after the subviews are built because showPoster() writes to them.
  if (ui::Image cached = loader_->memoryImage(imgLink_)) {
    inMemory_ = true;
    showPoster(cached);
    return;
  }
  inMemory_ = false;
  setBackgroundColor(ui::Color::patternImage(ui::Image::named("videoItemBG")));
  requestPoster();
}

void VideoItemView::requestPoster() {
  if (shown_ || ticket_ != 0 || imgLink_.empty()) return;
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  // The callback usually runs long after this returns (from the main queue, once the poster is
  // read or fetched), so it captures nothing of this frame. A poster in memory answers at once,
  // and then the ticket is 0.
  ticket_ = loader_->load(imgLink_, [weak](const ui::Image& poster) {
    auto self = std::static_pointer_cast<VideoItemView>(weak.lock());
    if (!self) return;
    // Cleared even when no picture came, so that the next layout pass can ask again.
    self->ticket_ = 0;
    // Only a picture counts: bytes that are no picture never mark the row as shown.
    if (poster) self->showPoster(poster);
  });
}

void VideoItemView::layoutSubviews() {
  ui::View::layoutSubviews();
  // A poster that could not be had is asked for again on the next layout pass.
  if (imgView_ && !inMemory_ && !shown_) requestPoster();
}

void VideoItemView::showPoster(const ui::Image& image) {
  imgView_->setImage(image);
  imgView_->setIdentifier("hot.poster." + id_);
  shown_ = true;
  setRowFlag(row_);
  titleLabel_->setText(title_);
  titleLabel_->setAlpha(1);
  // Half-transparent black replaces the solid band, so the poster shows through behind the title.
  titleLabel_->setBackgroundColor(ui::Color::gray(0, 0.5));
  gradeBGView_->setAlpha(1);
  bigLabel_->setText(bigGradeText(grade_));
  smallLabel_->setText(smallGradeText(grade_));
}

// Empty fields are left out, so a receiver must expect missing keys. The picture is encoded as PNG
// anew on each call.
ui::Dictionary VideoItemView::userInfo() const {
  ui::Dictionary info;
  if (!id_.empty()) info.set(kCategoryIDKey, id_);
  if (imgView_ && imgView_->image()) {
    if (auto png = imgView_->image().pngData()) info.set(kCategoryVideoImageKey, ui::Value(std::move(*png)));
  }
  if (!imgLink_.empty()) info.set(kCategoryVideoLinkKey, imgLink_);
  if (!title_.empty()) info.set(kCategoryVideoLabelTextKey, title_);
  if (!grade_.empty()) info.set(kDetailsVideoGradeKey, grade_);
  if (!cateName_.empty()) info.set(kDetailsTheHotCategoryKey, cateName_);
  return info;
}

void VideoItemView::showDetailTap() {
  ui::NotificationCenter::defaultCenter().post(kTheHotVideoDetailsNotification, nullptr, ui::Value(userInfo()));
}

TheHotTBCell::TheHotTBCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
  setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  // The screen's background shows through the rows.
  setBackgroundColor(ui::Color::clear());
  contentView()->setBackgroundColor(ui::Color::clear());
}

TheHotTBCell::~TheHotTBCell() {
  if (auto banner = bannerView.lock()) banner->removeFromSuperview();
}

void TheHotTBCell::clearRow() {
  // Removing a view changes the parent's list, so the loop runs over a copy.
  const auto views = contentView()->subviews();
  for (const ui::ViewPtr& v : views) v->removeFromSuperview();
  bannerView.reset();
}

}  // namespace screens::hot
