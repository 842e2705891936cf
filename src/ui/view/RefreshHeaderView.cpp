/*
 * Keeps a small state machine in step with a scroll view's offset and shows it as a text, an arrow
 * and a spinner. Scroll calls made during a drag switch between Normal and Pulling, letting go far
 * enough out enters Loading, and the finish call returns to Normal. The scroll view's top inset is
 * the other shared piece of state: it holds the header open while loading and is taken back
 * afterwards. The delegate is held weakly and asked anew each time, so the header also works
 * without one.
 */
#include "ui/view/RefreshHeaderView.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace ui {

namespace {

const Color kTextColor = Color::rgb255(87, 108, 137);

Image arrowImage() {
  return drawImage({23, 60}, 2, false, [](DrawingContext& c) {
    c.setFillColor(Color::rgb255(87, 108, 137));
    // The shaft ends at 42, four points below the head's base at 38, so the two shapes overlap
    // without a gap. Both are centred on x = 11.5, half the width.
    c.fillRect(Rect(8.5, 4, 6, 38));
    c.beginPath();
    c.moveTo(0, 38);
    c.lineTo(23, 38);
    c.lineTo(11.5, 56);
    c.closePath();
    c.fillPath();
  });
}

std::string formatDate(const Date& d) {
  const time_t t = static_cast<time_t>(d.secondsSince1970);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tmv);
  return std::string("最后更新: ") + buf;
}

std::shared_ptr<Label> makeLabel(const Font& font) {
  auto l = View::make<Label>();
  l->setFont(font);
  l->setTextColor(kTextColor);
  l->setShadowColor(Color::gray(0.9));
  l->setShadowOffset({0, 1});
  l->setBackgroundColor(Color::clear());
  l->setTextAlignment(TextAlignment::Center);
  l->setAutoresizingMask(FlexibleWidth);
  return l;
}

}  // namespace

RefreshHeaderView::RefreshHeaderView(const Rect& frame) : View(frame) {
  setBackgroundColor(Color::rgb255(226, 231, 237));
  setAutoresizingMask(FlexibleWidth);
  updated_ = makeLabel(Font::system(12));
  status_ = makeLabel(Font::boldSystem(13));
  arrow_ = View::make<ImageView>(arrowImage());
  arrow_->setContentMode(ContentMode::ScaleAspectFit);
  spinner_ = View::make<ActivityIndicatorView>(ActivityIndicatorStyle::Gray);
  addSubview(updated_);
  addSubview(status_);
  addSubview(arrow_);
  addSubview(spinner_);
  setState(State::Normal);
}

void RefreshHeaderView::layoutSubviews() {
  const Rect b = bounds();
  updated_->setFrame(Rect(0, b.height() - 30, b.width(), 20));
  status_->setFrame(Rect(0, b.height() - 48, b.width(), 20));
  arrow_->setFrame(Rect(25, b.height() - 65, 30, 55));
  spinner_->setCenter({35, b.height() - 38});
}

void RefreshHeaderView::refreshLastUpdatedDate() {
  auto d = delegate_.lock();
  updated_->setText(formatDate(d ? d->refreshHeaderLastUpdated(*this) : Date::now()));
}

// The new state is stored last, because the Normal case must still see whether it comes from
// Pulling. Setting the current state again repeats its work, which is how the constructor fills in
// the first texts.
void RefreshHeaderView::setState(State s) {
  switch (s) {
    case State::Pulling:
      status_->setText("松开即可刷新");
      View::animate(0.18, [this] { arrow_->setTransform(AffineTransform::rotation(M_PI)); });
      break;
    case State::Normal:
      if (state_ == State::Pulling) View::animate(0.18, [this] { arrow_->setTransform(AffineTransform::identity()); });
      status_->setText("下拉可以刷新");
      spinner_->stopAnimating();
      arrow_->setHidden(false);
      arrow_->setTransform(AffineTransform::identity());
      refreshLastUpdatedDate();
      break;
    case State::Loading:
      status_->setText("加载中...");
      spinner_->startAnimating();
      arrow_->setHidden(true);
      break;
  }
  state_ = s;
}

void RefreshHeaderView::scrollViewDidScroll(ScrollView& sv) {
  const double y = sv.contentOffset().y;
  if (state_ == State::Loading) {
    // The inset follows the offset between 0 and 60: at y = -80 it is 60, at y = -25 it is 25, and
    // from y = 0 on it is 0.
    const double top = std::min(std::max(-y, 0.0), kLoadingHeight);
    EdgeInsets in = sv.contentInset();
    if (in.top != top) {
      in.top = top;
      sv.setContentInset(in);
    }
    return;
  }
  if (!sv.isDragging()) return;
  auto d = delegate_.lock();
  const bool loading = d && d->refreshHeaderIsLoading(*this);
  // Exactly -65 changes nothing here, yet letting go there does trigger a refresh, as that test
  // includes the limit.
  if (state_ == State::Pulling && y > -kTriggerDistance && y < 0 && !loading) setState(State::Normal);
  else if (state_ == State::Normal && y < -kTriggerDistance && !loading) setState(State::Pulling);
  EdgeInsets in = sv.contentInset();
  // Outside Loading a drag clears the top inset whoever set it, so an owner cannot keep one of its
  // own.
  if (in.top != 0) {
    in.top = 0;
    sv.setContentInset(in);
  }
}

void RefreshHeaderView::scrollViewDidEndDragging(ScrollView& sv) {
  auto d = delegate_.lock();
  const bool loading = d && d->refreshHeaderIsLoading(*this);
  if (sv.contentOffset().y <= -kTriggerDistance && !loading) {
    if (d) d->refreshHeaderDidTriggerRefresh(*this);
    setState(State::Loading);
    EdgeInsets in = sv.contentInset();
    in.top = kLoadingHeight;
    View::animate(0.2, [&sv, in] { sv.setContentInset(in); });
  }
}

void RefreshHeaderView::scrollViewDataSourceDidFinishLoading(ScrollView& sv) {
  EdgeInsets in = sv.contentInset();
  // The scroll view clamps its offset to the new inset, which slides an open header out of sight
  // inside this animation.
  in.top = 0;
  View::animate(0.3, [&sv, in] { sv.setContentInset(in); });
  setState(State::Normal);
}

}  // namespace ui
