/*
 * Shows a title, or a title view, between a left and a right button, over a background picture or
 * gradient. The content comes from the current and previous NavigationItem given to setItems().
 * rebuild() tears down the earlier views and creates new ones, layoutSubviews() places them, and
 * draw() paints the bar behind them. Changes to an item come back through its onChange callback
 * and lead to another rebuild(), so callbacks must be detached before the bar or its views go
 * away.
 */
#include "ui/view/NavigationBar.h"

#include <algorithm>
#include <cmath>

#include "ui/RunLoop.h"
#include "ui/view/ViewController.h"

namespace ui {

namespace {

// A bar button drawn in the bar's look: a rounded, darker pill, or an arrow-shaped back button.
class BarButtonView : public Button {
 public:
  BarButtonView(bool back, Color tint) : back_(back), tint_(tint) {
    setTitleColor(Color::white());
    setTitleShadowColor(Color::gray(0, 0.5));
    titleLabel()->setFont(Font::boldSystem(12));
    titleLabel()->setShadowOffset({0, -1});
    // The back shape loses 11 points to its arrow head in draw(), hence 14 instead of 9.
    setContentEdgeInsets(EdgeInsets{0, back ? 14.0 : 9.0, 0, 9});
  }

  void draw(DrawingContext& c, const Rect& rect) override {
    if (currentBackgroundImage()) {
      Button::draw(c, rect);
      return;
    }
    const Rect r = rect.insetBy(0.5, 0.5);
    const double radius = 5;
    c.beginPath();
    // Starts at the arrow tip, runs along the top, round the two right corners and back along the
    // bottom; closePath() draws the lower slope to the tip.
    if (back_) {
      const double mid = r.midY();
      c.moveTo(r.x(), mid);
      c.lineTo(r.x() + 11, r.y());
      c.lineTo(r.maxX() - radius, r.y());
      c.addArc(r.maxX() - radius, r.y() + radius, radius, -M_PI / 2, 0, false);
      c.lineTo(r.maxX(), r.maxY() - radius);
      c.addArc(r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2, false);
      c.lineTo(r.x() + 11, r.maxY());
      c.closePath();
    } else {
      c.addRoundedRect(r, radius);
    }
    // The clip limits the gradient to the shape, and restore() lifts it again for whatever is
    // drawn next.
    c.save();
    c.clip();
    const Color base = tint_.isClear() ? Color::rgb255(96, 120, 152) : tint_;
    // A smaller factor darkens the pressed button: a channel of 0.5 runs from 0.505 to 0.425
    // normally and from 0.38 to 0.3 when highlighted.
    const double k = isHighlighted() ? 0.6 : 0.85;
    c.drawLinearGradient({{0, Color::rgb(base.r * k + 0.08, base.g * k + 0.08, base.b * k + 0.08)},
                          {1, Color::rgb(base.r * k, base.g * k, base.b * k)}},
                         {0, r.y()}, {0, r.maxY()}, true, true);
    c.restore();
  }

  Size sizeThatFits(Size s) const override {
    Size f = Button::sizeThatFits(s);
    // Short titles still get 50 points of width, and the height is fixed at 30 whatever the
    // content.
    f.width = std::max(f.width, 50.0);
    f.height = 30;
    return f;
  }

 private:
  bool back_;
  Color tint_;
};

}  // namespace

NavigationBar::NavigationBar() { setup(); }

NavigationBar::NavigationBar(const Rect& frame) : View(frame) { setup(); }

// The callbacks capture this bar, so they are cleared before it goes. The current item is reached
// through a plain pointer and must still be alive here; the bar button items are held weakly and
// may be gone.
NavigationBar::~NavigationBar() {
  if (top_) top_->onChange = nullptr;
  for (const auto& w : watched_)
    if (auto i = w.lock()) i->onChange = nullptr;
}

void NavigationBar::setup() {
  titleLabel_ = View::make<Label>();
  titleLabel_->setIdentifier("nav.title");
  titleLabel_->setBackgroundColor(Color::clear());
  titleLabel_->setFont(titleFont_);
  titleLabel_->setTextColor(titleColor_);
  titleLabel_->setTextAlignment(TextAlignment::Center);
  titleLabel_->setShadowColor(Color::gray(0, 0.5));
  addSubview(titleLabel_);
}

void NavigationBar::setBarStyle(BarStyle style) {
  style_ = style;
  rebuild();
}

// The bar's buttons copy the tint when they are made, so they have to be made again.
void NavigationBar::setTintColor(const Color& color) {
  tint_ = color;
  rebuild();
}

void NavigationBar::setBackgroundImage(const Image& image) {
  background_ = image;
  setNeedsDisplay();
}

void NavigationBar::setTitleFont(const Font& font) {
  titleFont_ = font;
  titleLabel_->setFont(font);
  setNeedsLayout();
}

void NavigationBar::setTitleColor(const Color& color) {
  titleColor_ = color;
  titleLabel_->setTextColor(color);
}

// Both items are used again at each later rebuild(), so they must stay alive until another call
// replaces them. The old item's callback is cleared so that it no longer rebuilds a bar it has
// left.
void NavigationBar::setItems(NavigationItem* top, NavigationItem* previous) {
  if (top_ && top_ != top) top_->onChange = nullptr;
  top_ = top;
  previous_ = previous;
  if (top_) top_->onChange = [this] { rebuild(); };
  rebuild();
}

void NavigationBar::removeOwned() {
  for (const auto& w : watched_)
    if (auto i = w.lock()) i->onChange = nullptr;
  watched_.clear();
  // A custom view may have moved to another parent since, so it is removed only if it still sits
  // in this bar.
  for (const ViewPtr& v : owned_)
    if (v->superview() == this) v->removeFromSuperview();
  owned_.clear();
  titleView_.reset();
  left_.reset();
  right_.reset();
  backButton_.reset();
}

ViewPtr NavigationBar::viewForItem(const std::shared_ptr<BarButtonItem>& item) {
  if (!item) return nullptr;
  // A custom view is used as it is, with no action or change callback attached.
  if (item->customView()) return item->customView();
  auto b = std::make_shared<BarButtonView>(false, tint_);
  if (item->image()) b->setImage(item->image());
  else b->setTitle(item->title());
  b->setEnabled(item->isEnabled());
  // Held weakly so the button does not keep its item alive; a tap after the item is gone does
  // nothing.
  std::weak_ptr<BarButtonItem> weak = item;
  b->addAction(ControlEventTouchUpInside, [weak](Control&) {
    if (auto i = weak.lock()) i->trigger();
  });
  // The rebuild is posted, not run at once: an item may change inside its own tap action, and
  // rebuilding there would drop the button still handling it. The weak pointer covers a bar
  // destroyed before the posted call runs.
  item->onChange = [this] {
    RunLoop::post([weak = weak_from_this()] {
      if (auto self = std::static_pointer_cast<NavigationBar>(weak.lock())) self->rebuild();
    });
  };
  watched_.push_back(item);
  return b;
}

void NavigationBar::rebuild() {
  // Must come first, since it resets the pointers that the code below fills in.
  removeOwned();
  titleLabel_->setText(top_ ? top_->title() : std::string());
  titleLabel_->setHidden(!top_ || top_->titleView() != nullptr);
  if (!top_) {
    setNeedsLayout();
    return;
  }
  if (top_->titleView()) titleView_ = top_->titleView();
  left_ = viewForItem(top_->leftBarButtonItem());
  // The back button appears only when no left item takes its place, there is an item to go back to
  // and the top item does not hide it. Its title is the previous item's back title, else that
  // item's own title, else the default.
  if (!left_ && previous_ && !top_->hidesBackButton()) {
    std::string title = "返回";
    if (previous_->backBarButtonItem() && !previous_->backBarButtonItem()->title().empty())
      title = previous_->backBarButtonItem()->title();
    else if (!previous_->title().empty()) title = previous_->title();
    backButton_ = std::make_shared<BarButtonView>(true, tint_);
    backButton_->setIdentifier("nav.back");
    backButton_->setTitle(title);
    backButton_->addAction(ControlEventTouchUpInside, [this](Control&) {
      if (onBack) {
        // Called through a copy, so the handler may replace or clear onBack while it runs.
        auto fn = onBack;
        fn();
      }
    });
    // Sharing the left slot lets the layout treat it like any left button; the comparison below
    // keeps its own identifier.
    left_ = backButton_;
  }
  right_ = viewForItem(top_->rightBarButtonItem());
  // Scripts find the bar's buttons by these names (a custom view keeps any name it has).
  if (left_ && left_ != backButton_ && left_->identifier().empty()) left_->setIdentifier("nav.left");
  if (right_ && right_->identifier().empty()) right_->setIdentifier("nav.right");
  for (const ViewPtr& v : {titleView_, left_, right_}) {
    if (!v) continue;
    addSubview(v);
    // Recorded so the next removeOwned() can take them out; the title label is not in this list
    // and lives as long as the bar.
    owned_.push_back(v);
  }
  setNeedsLayout();
  setNeedsDisplay();
}

void NavigationBar::layoutSubviews() {
  const Rect b = bounds();
  double leftEdge = 5, rightEdge = b.width() - 5;
  auto place = [&](const ViewPtr& v, bool leftSide) {
    if (!v) return;
    Size s = v->frame().size;
    // The bar's own buttons are measured to fit their content, while a custom view keeps the size
    // of its frame.
    if (dynamic_cast<BarButtonView*>(v.get())) s = v->sizeThatFits(b.size);
    // At most half the bar less 10: on a 320-point bar 150 each, so the left ends at 155 and the
    // right starts at 165.
    s.width = std::min(s.width, b.width() / 2 - 10);
    const double y = (b.height() - s.height) / 2;
    if (leftSide) {
      v->setFrame(Rect(leftEdge, y, s.width, s.height));
      leftEdge += s.width + 5;
    } else {
      v->setFrame(Rect(rightEdge - s.width, y, s.width, s.height));
      rightEdge -= s.width + 5;
    }
  };
  place(left_, true);
  place(right_, false);
  // The title is centred on the bar when it fits between the buttons, else in the space left.
  const double room = std::max(0.0, std::min(b.width() / 2 - leftEdge, rightEdge - b.width() / 2)) * 2;
  if (titleView_) {
    const Size s = titleView_->frame().size;
    // A title view is only centred and keeps its size; the buttons do not push it aside.
    titleView_->setCenter({b.width() / 2, b.height() / 2});
    (void)s;
  } else {
    const Size ts = titleLabel_->sizeThatFits({0, 0});
    // On a 320-point bar with buttons of 60 and 50, the edges are 70 and 260 and the room is
    // min(90, 100) * 2 = 180. A title of 150 is centred at x = 85; one of 200 gets the space from
    // 70 to 260.
    if (ts.width <= room) {
      titleLabel_->setFrame(Rect((b.width() - ts.width) / 2, (b.height() - ts.height) / 2, ts.width, ts.height));
    } else {
      const double w = std::max(0.0, rightEdge - leftEdge);
      titleLabel_->setFrame(Rect(leftEdge, (b.height() - ts.height) / 2, w, ts.height));
    }
  }
}

Size NavigationBar::sizeThatFits(Size size) const { return {size.width, kHeight}; }

void NavigationBar::draw(DrawingContext& c, const Rect& rect) {
  // A background picture replaces the gradient and the bottom line as well.
  if (background_) {
    c.drawImage(background_, rect);
    return;
  }
  // A tint takes precedence over the bar style. Its top colour moves 35% towards white, so a
  // channel of 0.2 starts at 0.48 and falls back to 0.2 at the bottom.
  if (!tint_.isClear()) {
    const Color& t = tint_;
    c.drawLinearGradient(
        {{0, Color::rgb(t.r + (1 - t.r) * 0.35, t.g + (1 - t.g) * 0.35, t.b + (1 - t.b) * 0.35)}, {1, t}},
        {0, rect.y()}, {0, rect.maxY()}, true, true);
  } else if (style_ == BarStyle::Default) {
    c.drawLinearGradient({{0, Color::rgb255(176, 188, 205)}, {1, Color::rgb255(109, 132, 162)}}, {0, rect.y()},
                         {0, rect.maxY()}, true, true);
  } else {
    const double a = style_ == BarStyle::BlackTranslucent ? 0.7 : 1;
    c.drawLinearGradient({{0, Color::gray(0.25, a)}, {1, Color::gray(0.02, a)}}, {0, rect.y()}, {0, rect.maxY()}, true,
                         true);
  }
  // Drawn after the gradient so that the dark line lies on top of its last point row.
  c.setFillColor(Color::gray(0, 0.35));
  c.fillRect(Rect(rect.x(), rect.maxY() - 1, rect.width(), 1));
}

}  // namespace ui
