/*
 * Runs one poster tile. showVideo empties the tile, stores the item and asks the loader for its
 * poster; posterArrived then reveals the picture, the title strip and the grade badge together.
 * ticket_ and generation_ tie a reply to the item now shown, and imageDownLoaded_ decides whether
 * a tap leads anywhere. Taps take one of two roads: addCategoryGestureAction posts a notification
 * with the tile's data, and addTileTapAction runs the action it was given.
 */
#include "screens/common/VideoItemViewController.h"

#include <cmath>
#include <cstdio>

#include "app/Utility.h"
#include "app/posters/PosterLoader.h"
#include "ui/NotificationCenter.h"
#include "ui/view/Font.h"
#include "ui/view/GestureRecognizer.h"

namespace screens {

namespace {

// The grade as the badge shows it: the feed's grade doubled, printed "%f".
std::string doubledGrade(const std::string& grade) {
  // A grade of "4.25" becomes 8.5 and is printed as "8.500000". Infinity and NaN become 0 on the
  // next line, so the text is always a plain number.
  double value = static_cast<double>(ui::Value(grade).floatValue()) * 2.0;
  if (!std::isfinite(value)) value = 0;
  char text[64];
  // Below 1e40 the text needs at most 40 digits, a point, six decimals and a sign, 48 characters,
  // which fits the buffer.
  std::snprintf(text, sizeof text, "%f", value);
  // A grade too large for the buffer is no grade a feed gives: show 0 rather than a cut number.
  return std::fabs(value) < 1e40 ? std::string(text) : std::string("0.000000");
}

const ui::Color kBorderColor = ui::Color::rgb255(208, 207, 207);

}  // namespace

VideoItemViewController::VideoItemViewController() : loader_(&app::PosterLoader::shared()) {}

// Only the address is kept, so the loader must outlive the tile: the destructor may still call it.
VideoItemViewController::VideoItemViewController(app::PosterLoader& loader) : loader_(&loader) {}

VideoItemViewController::~VideoItemViewController() {
  if (ticket_ != 0) loader_->cancelLoad(ticket_);
}

void VideoItemViewController::loadView() {
  auto root = ui::View::make<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
  videoImageBGView_ = ui::View::make<ui::ImageView>(ui::Rect(0, 0, kWidth, kHeight));
  videoImageView_ = ui::View::make<ui::ImageView>(kPosterFrame);
  videoTitleLabel_ = ui::View::make<ui::Label>(kTitleFrame);
  numberImageView_ = ui::View::make<ui::ImageView>(kBadgeFrame);
  // The badge is split down the middle. The big number is right-aligned in the left half and the
  // small one left-aligned in the right half, so the two meet at the centre.
  const double half = kBadgeFrame.width() / 2;
  bigNumberLabel_ = ui::View::make<ui::Label>(ui::Rect(kBadgeFrame.x(), kBadgeFrame.y(), half, kBadgeFrame.height()));
  smallNumberLabel_ =
      ui::View::make<ui::Label>(ui::Rect(kBadgeFrame.x() + half, kBadgeFrame.y(), half, kBadgeFrame.height()));
  // The order is the stacking order: the frame at the bottom, then the poster, the title strip
  // over it, and the badge with its two numbers on top.
  for (const ui::ViewPtr& v :
       {ui::ViewPtr(videoImageBGView_), ui::ViewPtr(videoImageView_), ui::ViewPtr(videoTitleLabel_),
        ui::ViewPtr(numberImageView_), ui::ViewPtr(bigNumberLabel_), ui::ViewPtr(smallNumberLabel_)})
    root->addSubview(v);
  setView(root);
}

void VideoItemViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  initBackgroundView();
  imageDownLoaded_ = false;
  // No picture until the poster arrives: the frame shows through.
  videoImageView_->setImage(ui::Image());
}

void VideoItemViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  view()->setBackgroundColor(ui::Color::clear());
}

// Sets the look that does not depend on the item. The title begins hidden, with clear text and an
// alpha of 0, and posterArrived undoes both.
void VideoItemViewController::initBackgroundView() {
  videoTitleLabel_->setBackgroundColor(app::Utility::uiColor(app::Utility::colorForVIPageControlBG()));
  videoTitleLabel_->setTextColor(ui::Color::clear());
  videoTitleLabel_->setFont(ui::Font::boldSystem(11));
  videoTitleLabel_->setTextAlignment(ui::TextAlignment::Center);
  videoTitleLabel_->setAlpha(0);

  videoImageBGView_->setImage(ui::Image::named("videoItemBG"));
  videoImageBGView_->setCornerRadius(2.0);
  videoImageBGView_->setClipsToBounds(true);
  videoImageBGView_->setBackgroundColor(ui::Color::clear());

  videoImageView_->setCornerRadius(2.0);
  videoImageView_->setClipsToBounds(true);
  videoImageView_->setBackgroundColor(ui::Color::clear());

  numberImageView_->setBackgroundColor(ui::Color::clear());

  bigNumberLabel_->setBackgroundColor(ui::Color::clear());
  bigNumberLabel_->setTextAlignment(ui::TextAlignment::Right);
  bigNumberLabel_->setTextColor(ui::Color::white());
  bigNumberLabel_->setFont(ui::Font::named("Helvetica-Bold", 10));

  smallNumberLabel_->setBackgroundColor(ui::Color::clear());
  smallNumberLabel_->setTextAlignment(ui::TextAlignment::Left);
  smallNumberLabel_->setTextColor(ui::Color::rgb255(244, 244, 244));
  smallNumberLabel_->setFont(ui::Font::named("Helvetica-Bold", 9));
}

// Brings the tile back to its state before any poster, so that a tile used again shows nothing of
// its last item. The stored item and the title's text are left for showVideo to replace.
void VideoItemViewController::clearShown() {
  if (ticket_ != 0) loader_->cancelLoad(ticket_);
  ticket_ = 0;
  // Cancelling may come too late for a reply already on its way; the new number makes the load
  // callback ignore it.
  ++generation_;
  imageDownLoaded_ = false;
  videoImageView_->setImage(ui::Image());
  videoTitleLabel_->setAlpha(0);
  videoTitleLabel_->setTextColor(ui::Color::clear());
  videoTitleLabel_->setBackgroundColor(app::Utility::uiColor(app::Utility::colorForVIPageControlBG()));
  numberImageView_->setImage(ui::Image());
  bigNumberLabel_->setText("");
  smallNumberLabel_->setText("");
}

void VideoItemViewController::showVideo(const VideoItem& item) {
  view();  // the tile's views exist from here on
  clearShown();
  // Stored before the load begins, because a poster in memory can answer during the load call, and
  // posterArrived reads the grade from item_.
  item_ = item;
  view()->setIdentifier("tile." + item_.videoID);
  // The name is there from the start but unseen: the strip shows once the poster does.
  videoTitleLabel_->setText(item_.name);
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  const uint64_t generation = generation_;
  const uint64_t ticket = loader_->load(item_.imageLink, [weak, generation](const ui::Image& poster) {
    auto self = std::static_pointer_cast<VideoItemViewController>(weak.lock());
    // The generation was copied when the load began. If the tile went from item A to item B
    // meanwhile, A's late reply carries the older number and is dropped, leaving B's ticket alone.
    if (!self || self->generation_ != generation) return;
    self->ticket_ = 0;
    // An empty image leaves the tile blank and imageDownLoaded_ false, so its taps open nothing.
    if (poster) self->posterArrived(poster);
  });
  // 0 when a poster in memory (or none to be had) answered at once.
  ticket_ = ticket;
}

// Everything clearShown hid appears in this one step, so a title or grade is never seen without
// its picture.
void VideoItemViewController::posterArrived(const ui::Image& poster) {
  videoImageView_->setImage(poster);
  imageDownLoaded_ = true;
  videoTitleLabel_->setAlpha(1);
  videoTitleLabel_->setTextColor(ui::Color::white());
  videoTitleLabel_->setBackgroundColor(ui::Color::gray(0, 0.5));
  numberImageView_->setImage(ui::Image::fromBundle("numberBG", "png"));
  bigNumberLabel_->setText(bigGradeText(item_.grade));
  smallNumberLabel_->setText(smallGradeText(item_.grade));
}

// Both grade texts start from the same doubled string, so the two halves of the badge come from
// one number.
std::string VideoItemViewController::bigGradeText(const std::string& grade) {
  return app::Utility::bigNumberAtVideoItem(ui::Value(doubledGrade(grade)));
}

std::string VideoItemViewController::smallGradeText(const std::string& grade) {
  return app::Utility::smallNumberAtVideoItem(ui::Value(doubledGrade(grade)));
}

void VideoItemViewController::addCategoryGestureAction() {
  // Makes sure the views are loaded, as the image views used below are null until loadView has
  // run.
  view();
  videoImageView_->setUserInteractionEnabled(true);
  videoImageBGView_->setBorderWidth(0.5);
  videoImageBGView_->setBorderColor(kBorderColor);
  videoImageView_->setBorderWidth(0.5);
  videoImageView_->setBorderColor(kBorderColor);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  // The tile's view holds the recognizer and the tile holds the view, so a strong capture here
  // would form a cycle and the tile would never be freed. Each call adds one more recognizer, so a
  // second call would make one tap act twice.
  tap->addAction([weak](ui::GestureRecognizer&) {
    if (auto self = std::static_pointer_cast<VideoItemViewController>(weak.lock())) self->handleCategorySingleTap();
  });
  videoImageView_->addGestureRecognizer(tap);
}

void VideoItemViewController::addTileTapAction(std::function<void(VideoItemViewController& tile)> action) {
  view()->setUserInteractionEnabled(true);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  tap->addAction([weak, action = std::move(action)](ui::GestureRecognizer&) {
    auto self = std::static_pointer_cast<VideoItemViewController>(weak.lock());
    // The poster test is made at the time of the tap, so the action can be attached before any
    // video is shown.
    if (self && self->imageDownLoaded_ && action) action(*self);
  });
  view()->addGestureRecognizer(tap);
}

ui::Dictionary VideoItemViewController::categoryUserInfo() const {
  ui::Dictionary info;
  info.set(kCategoryIDKey, item_.videoID);
  // Stays a null value when no picture is shown or it cannot be turned into PNG, but the key is
  // set all the same. The picture is encoded afresh on each call.
  ui::Value poster;
  if (videoImageView_ && videoImageView_->image()) {
    if (auto png = videoImageView_->image().pngData()) poster = ui::Value(std::move(*png));
  }
  info.set(kCategoryVideoImageKey, std::move(poster));
  info.set(kCategoryVideoLinkKey, item_.imageLink);
  info.set(kCategoryVideoLabelTextKey, videoTitleLabel_ ? videoTitleLabel_->text() : std::string());
  info.set(kDetailsVideoGradeKey, item_.grade);
  return info;
}

// The reverse of categoryUserInfo for the poster: it reads the PNG bytes back, and gives an empty
// image when the key holds no data.
ui::Image VideoItemViewController::posterFromUserInfo(const ui::Value& userInfo) {
  const ui::Data* bytes = userInfo[kCategoryVideoImageKey].data();
  return bytes ? ui::Image::fromData(*bytes) : ui::Image();
}

void VideoItemViewController::handleCategorySingleTap() {
  const std::string title = videoTitleLabel_ ? videoTitleLabel_->text() : std::string();
  // Without a poster no request for the details goes out, but the tap is still logged below with
  // the title.
  if (imageDownLoaded_)
    ui::NotificationCenter::defaultCenter().post(kCategoryVideoDetailsNotification, nullptr,
                                                 ui::Value(categoryUserInfo()));
  app::Utility::mobLogEvent("VideoItem", title);
}

}  // namespace screens
