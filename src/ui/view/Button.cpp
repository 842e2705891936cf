/*
 * Keeps titles, colours and pictures in maps keyed by state bits, and shows the ones that suit the
 * button's current state. The value and state setters end in refresh(), which resolves the maps
 * through lookup() and hands the results to a child label and image view. layoutSubviews() then
 * places those two from what they hold, so it relies on refresh() having run after a change. The
 * background picture has no view of its own: draw() looks it up and paints it.
 */
#include "ui/view/Button.h"

#include <algorithm>
#include <cmath>

#include "ui/view/private/ImageImpl.h"

namespace ui {

namespace {

// A copy of a picture with its colour (and alpha) scaled: darker for the pressed look, faded
// for the disabled one. Caps are kept.
Image recoloured(const Image& src, int colourPercent, int alphaPercent) {
  const QImage* px = qimageOf(src);
  if (!px) return src;
  // In premultiplied form the colour is already scaled by alpha, so colourPercent must not exceed
  // alphaPercent. Fading by 50 and 50 turns an opaque 200 into 100 at alpha 127, which is still
  // the same colour at half strength; darkening by 60 and 100 turns it into 120 at full alpha.
  QImage img = px->convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = row[x];
      row[x] = qRgba(qRed(c) * colourPercent / 100, qGreen(c) * colourPercent / 100, qBlue(c) * colourPercent / 100,
                     qAlpha(c) * alphaPercent / 100);
    }
  }
  Image out = makeImage(std::move(img), src.scale());
  return src.isStretchable() ? out.resizable(src.capInsets()) : out;
}

Image darkened(const Image& src) { return recoloured(src, 60, 100); }
Image faded(const Image& src) { return recoloured(src, 50, 50); }

}  // namespace

Button::Button(ButtonType type) : type_(type) { setup(); }

Button::Button(const Rect& frame, ButtonType type) : Control(frame), type_(type) { setup(); }

// Shared by both constructors. It fills the colour map directly, without refresh(), so the label
// gets its colours at the first setter call; until then both children stay hidden.
void Button::setup() {
  setOpaque(false);
  titleLabel_ = View::make<Label>();
  titleLabel_->setBackgroundColor(Color::clear());
  titleLabel_->setFont(type_ == ButtonType::RoundedRect ? Font::boldSystem(15) : Font::boldSystem(15));
  titleLabel_->setLineBreakMode(LineBreakMode::MiddleTruncation);
  titleLabel_->setHidden(true);
  imageView_ = View::make<ImageView>();
  imageView_->setHidden(true);
  addSubview(imageView_);
  addSubview(titleLabel_);
  if (type_ == ButtonType::RoundedRect) {
    titleColors_[ControlStateNormal] = Color::rgb255(50, 79, 133);
    titleColors_[ControlStateHighlighted] = Color::white();
  } else {
    titleColors_[ControlStateNormal] = Color::white();
  }
}

// Tries the exact state first, then the single bits. For highlighted and selected (5) with entries
// for 4 and 0, the one for 4 wins. Disabled has no step of its own: disabled and highlighted (3)
// skips an entry for 2 and goes on to 1, then 0.
template <class T>
T Button::lookup(const std::map<unsigned, T>& m, unsigned state, const T& fallback) {
  auto it = m.find(state);
  if (it != m.end()) return it->second;
  if ((state & ControlStateSelected) && state != ControlStateSelected) {
    it = m.find(ControlStateSelected);
    if (it != m.end()) return it->second;
  }
  if ((state & ControlStateHighlighted) && state != ControlStateHighlighted) {
    it = m.find(ControlStateHighlighted);
    if (it != m.end()) return it->second;
  }
  it = m.find(ControlStateNormal);
  return it != m.end() ? it->second : fallback;
}

// An empty title still counts as an entry, so setting one for the highlighted state hides the
// title while pressed instead of falling back to the normal title.
void Button::setTitle(const std::string& t, unsigned s) {
  titles_[s] = t;
  refresh();
}
std::string Button::title(unsigned s) const { return lookup(titles_, s, std::string()); }
void Button::setTitleColor(const Color& c, unsigned s) {
  titleColors_[s] = c;
  refresh();
}
Color Button::titleColor(unsigned s) const { return lookup(titleColors_, s, Color::white()); }
void Button::setTitleShadowColor(const Color& c, unsigned s) {
  shadowColors_[s] = c;
  refresh();
}
Color Button::titleShadowColor(unsigned s) const { return lookup(shadowColors_, s, Color()); }
void Button::setImage(const Image& i, unsigned s) {
  images_[s] = i;
  refresh();
}
Image Button::image(unsigned s) const { return lookup(images_, s, Image()); }
void Button::setBackgroundImage(const Image& i, unsigned s) {
  backgrounds_[s] = i;
  refresh();
}
Image Button::backgroundImage(unsigned s) const { return lookup(backgrounds_, s, Image()); }

// Insets change only where the parts go, so a new layout is enough and the state values need no
// refresh().
void Button::setContentEdgeInsets(const EdgeInsets& e) {
  contentInsets_ = e;
  setNeedsLayout();
}
void Button::setTitleEdgeInsets(const EdgeInsets& e) {
  titleInsets_ = e;
  setNeedsLayout();
}
void Button::setImageEdgeInsets(const EdgeInsets& e) {
  imageInsets_ = e;
  setNeedsLayout();
}

// The base call must come first, because refresh() reads the new flags through state().
void Button::setHighlighted(bool h) {
  Control::setHighlighted(h);
  refresh();
}
void Button::setSelected(bool s) {
  Control::setSelected(s);
  refresh();
}
// Disabling also clears the highlight inside the base class without calling setHighlighted(), so
// this refresh() is what removes the pressed look.
void Button::setEnabled(bool e) {
  Control::setEnabled(e);
  refresh();
}

// Takes the map as an argument so that images and backgrounds are judged separately. With pictures
// for normal and selected only, pressing a selected button (state 5) finds neither 5 nor 1, so the
// selected picture is darkened.
bool Button::useDarkened(const std::map<unsigned, Image>& m) const {
  // Pressed without a picture of its own for the pressed state.
  if (!isHighlighted() || !adjustsHighlighted_) return false;
  const unsigned s = state();
  return !m.count(s) && !m.count(ControlStateHighlighted);
}

void Button::refresh() {
  const unsigned s = state();
  const std::string t = title(s);
  titleLabel_->setText(t);
  titleLabel_->setHidden(t.empty());
  titleLabel_->setTextColor(titleColor(s));
  titleLabel_->setShadowColor(titleShadowColor(s));
  Image img = image(s);
  // At most one adjustment is applied, and the pressed look goes before the disabled one. The map
  // keeps the original picture; the copy is made again on each refresh, so repeated presses don't
  // add up.
  if (img && useDarkened(images_)) img = darkened(img);
  else if (img && !isEnabled() && adjustsDisabled_ && !images_.count(ControlStateDisabled)) img = faded(img);
  imageView_->setImage(img);
  imageView_->setHidden(!img);
  setNeedsLayout();
  setNeedsDisplay();
}

// Image and title form one row that is aligned as a whole. In a content width of 100, an image of
// 20 and a title of 50 total 70, so the image starts at 15 and the title at 35.
void Button::layoutSubviews() {
  const Rect b = bounds();
  const Rect content = b.inset(contentInsets_);
  const Image img = imageView_->image();
  const Size is = img ? img.size() : Size{};
  Size ts = titleLabel_->text().empty() ? Size{} : titleLabel_->sizeThatFits({0, 0});
  // The image keeps its full width and the title gives way: with 100 available and an image of 20,
  // a title of 120 is cut to 80. An image wider than the content leaves the title 0, not a
  // negative width.
  ts.width = std::min(ts.width, std::max(0.0, content.width() - is.width));
  ts.height = std::min(ts.height, content.height());
  const double total = is.width + ts.width;
  // Edge insets move each part by half their difference, as a rectangle shrunk on those sides
  // moves the part centred in it.
  double x0 = content.x() + (content.width() - total) / 2;
  switch (contentHorizontalAlignment()) {
    case ContentHorizontalAlignment::Left: x0 = content.x(); break;
    case ContentHorizontalAlignment::Right: x0 = content.maxX() - total; break;
    default: break;
  }
  // Vertical Fill has no case here and centres like Center: a part 17 high in a content height of
  // 37 starts 10 down.
  auto yFor = [&](double h) {
    switch (contentVerticalAlignment()) {
      case ContentVerticalAlignment::Top: return content.y();
      case ContentVerticalAlignment::Bottom: return content.maxY() - h;
      default: return content.y() + (content.height() - h) / 2;
    }
  };
  const bool fill = contentHorizontalAlignment() == ContentHorizontalAlignment::Fill;
  // A left inset of 10 with a right inset of 0 moves the image 5 to the right; equal insets cancel
  // out. The size is not changed.
  Rect ir(x0 + (imageInsets_.left - imageInsets_.right) / 2,
          yFor(is.height) + (imageInsets_.top - imageInsets_.bottom) / 2, is.width, is.height);
  Rect tr(x0 + is.width + (titleInsets_.left - titleInsets_.right) / 2,
          yFor(ts.height) + (titleInsets_.top - titleInsets_.bottom) / 2, ts.width, ts.height);
  // Fill matters only when one part stands alone. A lone title gets the whole content width but
  // keeps its height, and a lone image is stretched both ways; with both present the row stays
  // centred.
  if (fill && !img)
    tr = Rect(content.x() + titleInsets_.left, tr.y(), content.width() - titleInsets_.left - titleInsets_.right,
              ts.height);
  if (fill && img && titleLabel_->text().empty()) ir = content.inset(imageInsets_);
  imageView_->setFrame(ir);
  titleLabel_->setFrame(tr);
}

// The offered size is ignored. Content insets count towards the result, while title and image
// insets do not, since they only shift the parts.
Size Button::sizeThatFits(Size) const {
  const Image img = imageView_->image();
  const Image bg = currentBackgroundImage();
  const Size is = img ? img.size() : Size{};
  const Size ts = titleLabel_->text().empty() ? Size{} : titleLabel_->sizeThatFits({0, 0});
  Size s{is.width + ts.width + contentInsets_.left + contentInsets_.right,
         std::max(is.height, ts.height) + contentInsets_.top + contentInsets_.bottom};
  // The background picture sets a minimum size, taken before the rounded-rect padding is added.
  if (bg) {
    s.width = std::max(s.width, bg.size().width);
    s.height = std::max(s.height, bg.size().height);
  }
  // A title of 50 by 18 without insets gives 74 wide, and 32 high raised to the minimum of 37.
  if (type_ == ButtonType::RoundedRect) {
    s.width += 24;
    s.height = std::max(s.height + 14, 37.0);
  }
  return s;
}

void Button::draw(DrawingContext& c, const Rect& rect) {
  if (type_ == ButtonType::RoundedRect && !currentBackgroundImage()) {
    // The border is 1 wide and centred on its path, so half a unit of inset keeps its outer edge
    // within the rectangle.
    const Rect r = rect.insetBy(0.5, 0.5);
    c.beginPath();
    c.addRoundedRect(r, 9);
    if (isHighlighted()) {
      // The clip confines the gradient to the rounded shape. It has to be undone before the border
      // is stroked, or the outer half of the line would be cut off.
      c.save();
      c.clip();
      c.drawLinearGradient({{0, Color::rgb255(5, 140, 245)}, {1, Color::rgb255(1, 93, 230)}}, {0, r.y()}, {0, r.maxY()},
                           true, true);
      c.restore();
    } else {
      c.setFillColor(Color::white());
      c.fillPath();
    }
    c.beginPath();
    c.addRoundedRect(r, 9);
    c.setStrokeColor(Color::gray(0.55));
    c.setLineWidth(1);
    c.strokePath();
    return;
  }
  Image bg = currentBackgroundImage();
  if (!bg) return;
  // Follows the same choice as refresh() does for the image, but at paint time. The recoloured
  // copy keeps its caps, so it stretches as the original does.
  if (useDarkened(backgrounds_)) bg = darkened(bg);
  else if (!isEnabled() && adjustsDisabled_ && !backgrounds_.count(ControlStateDisabled)) bg = faded(bg);
  c.drawImage(bg, rect);
}

// Appends the title to the state words, as in selected title="OK". Quotes inside the title are not
// escaped.
std::string Button::describe() const {
  std::string s = Control::describe();
  const std::string t = currentTitle();
  if (!t.empty()) {
    if (!s.empty()) s += ' ';
    s.append("title=\"").append(t).append("\"");
  }
  return s;
}

}  // namespace ui
