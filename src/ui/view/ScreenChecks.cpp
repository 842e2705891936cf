#include "ui/view/ScreenChecks.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <typeinfo>

#include "ui/view/Application.h"
#include "ui/view/Control.h"
#include "ui/view/Image.h"
#include "ui/view/Label.h"
#include "ui/view/Screen.h"
#include "ui/view/ViewFinder.h"
#include "ui/view/Window.h"

namespace ui {

namespace {

// A text this faint is a fading leftover, not something to read.
constexpr double kReadableAlpha = 0.5;

bool encloses(const Rect& outer, const Rect& inner) {
  return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX() &&
         inner.maxY() <= outer.maxY();
}

Rect screenRect(const View& v) {
  const Rect inWindow = v.convertRect(v.bounds(), nullptr);
  Window* w = v.window();
  if (!w) return inWindow;
  const Point o = w->convertToScreen(inWindow.origin);
  return Rect(o, inWindow.size);
}

// How opaque the view is drawn at this moment (a fade under way counts as it stands).
double shownAlpha(const View& view) {
  double a = 1;
  for (const View* v = &view; v; v = v->superview()) a *= v->isHidden() ? 0 : v->presentationAlpha();
  return a;
}

// On the screen now: drawn with some opacity, in a window, not clipped away by its ancestors.
bool drawnNow(const View& view) {
  Window* window = view.window();
  if (!window || window->isHidden() || shownAlpha(view) < 0.01) return false;
  Rect visible = view.convertRect(view.bounds(), nullptr);
  for (const View* v = view.superview(); v && !visible.isEmpty(); v = v->superview())
    if (v->clipsToBounds() || v == window) visible = visible.intersection(v->convertRect(v->bounds(), nullptr));
  return !visible.isEmpty();
}

std::string describeView(const View& v) {
  std::string line = v.className() + ' ' + v.frame().toString();
  if (!v.identifier().empty()) line += " id=\"" + v.identifier() + '"';
  const std::string text = v.visibleText();
  if (!text.empty()) line += " text=\"" + text + '"';
  return line;
}

// Whether a view puts anything on the screen of its own: a colour, or drawing of a class that
// is more than a plain container.
bool drawsItself(const View& v) { return !v.backgroundColor().isClear() || typeid(v) != typeid(View); }

// The view drawn last at a screen point among the shown views of every visible window.
const View* topDrawnAt(Point p) {
  std::function<const View*(const View&)> visit = [&](const View& v) -> const View* {
    if (v.isHidden() || v.presentationAlpha() < 0.01) return nullptr;
    const std::vector<ViewPtr>& subs = v.subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
      if (const View* hit = visit(**it)) return hit;
    if (drawsItself(v) && screenRect(v).contains(p) && drawnNow(v)) return &v;
    return nullptr;
  };
  const std::vector<Window*> windows = Application::shared().windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if ((*it)->isHidden()) continue;
    if (const View* hit = visit(**it)) return hit;
  }
  return nullptr;
}

double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const Color& c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }

Color colorOf(uint32_t px) { return Color::rgb255((px >> 16) & 0xff, (px >> 8) & 0xff, px & 0xff); }

// The colour most pixels of the area have (5 bits a channel decide what counts as one colour).
Color dominantColor(const Image& shot, const Rect& area, double scale) {
  const int x0 = std::max(0, static_cast<int>(std::floor(area.minX() * scale)));
  const int y0 = std::max(0, static_cast<int>(std::floor(area.minY() * scale)));
  const int x1 = std::min(shot.pixelWidth(), static_cast<int>(std::ceil(area.maxX() * scale)));
  const int y1 = std::min(shot.pixelHeight(), static_cast<int>(std::ceil(area.maxY() * scale)));
  std::map<uint32_t, std::pair<int, uint32_t>> counts;  // bucket -> (count, a pixel of it)
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint32_t px = shot.pixel(x, y);
      const uint32_t bucket = (px >> 3) & 0x1f1f1f;
      auto& c = counts[bucket];
      if (c.first++ == 0) c.second = px;
    }
  }
  uint32_t best = 0;
  int most = 0;
  for (const auto& [bucket, c] : counts) {
    if (c.first > most) {
      most = c.first;
      best = c.second;
    }
  }
  return colorOf(best);
}

}  // namespace

double ScreenChecks::contrast(const Color& a, const Color& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

View* ScreenChecks::viewAtScreenPoint(Point p) {
  const std::vector<Window*> windows = Application::shared().windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    Window* w = *it;
    if (w->isHidden()) continue;
    if (View* hit = w->hitTest(w->convertFromScreen(p), nullptr)) return hit;
  }
  return nullptr;
}

std::vector<std::string> ScreenChecks::unreadableTexts() {
  struct Found {
    Label* label;
    Color ink;
  };
  std::vector<Found> labels;
  for (Window* w : Application::shared().windows()) {
    if (w->isHidden()) continue;
    w->layoutIfNeeded();
    std::function<void(View&)> visit = [&](View& v) {
      if (v.isHidden()) return;
      if (auto* label = dynamic_cast<Label*>(&v)) {
        if (!label->text().empty() && drawnNow(*label) && shownAlpha(*label) >= kReadableAlpha &&
            topDrawnAt(ViewFinder::screenCenter(*label)) == label)
          labels.push_back({label, label->textColor()});
      }
      for (const ViewPtr& s : v.subviews()) visit(*s);
    };
    visit(*w);
  }
  if (labels.empty()) return {};
  // One picture of the screen with every text taken out: what lies behind each text.
  for (const Found& f : labels) f.label->setTextColor(Color::clear());
  const Image shot = Screen::main().portraitSnapshot();
  for (const Found& f : labels) f.label->setTextColor(f.ink);
  std::vector<std::string> out;
  const double scale = Screen::main().scale();
  for (const Found& f : labels) {
    const Color behind = dominantColor(shot, screenRect(*f.label), scale);
    const double a = f.ink.a * shownAlpha(*f.label);
    const Color seen = Color::rgb(behind.r + (f.ink.r - behind.r) * a, behind.g + (f.ink.g - behind.g) * a,
                                  behind.b + (f.ink.b - behind.b) * a);
    const double k = contrast(seen, behind);
    if (k >= kMinContrast) continue;
    char figures[96];
    std::snprintf(figures, sizeof figures, " contrast=%.2f on %s", k, behind.toString().c_str());
    out.push_back(describeView(*f.label) + figures);
  }
  return out;
}

std::vector<std::string> ScreenChecks::coveredControls() {
  std::vector<std::string> out;
  const Rect screen = Screen::main().bounds();
  for (Window* w : Application::shared().windows()) {
    if (w->isHidden()) continue;
    w->layoutIfNeeded();
    std::function<void(View&)> visit = [&](View& v) {
      if (v.isHidden() || !v.isUserInteractionEnabled()) return;
      auto* control = dynamic_cast<Control*>(&v);
      if (control && control->isEnabled() && ViewFinder::isShown(v)) {
        // Only a control shown whole: one that a scroll view holds partly out of sight is
        // reached by scrolling, not through what lies beside it.
        const Rect whole = v.convertRect(v.bounds(), nullptr);
        bool inside = encloses(screen, screenRect(v));
        for (const View* a = v.superview(); a && inside; a = a->superview())
          if (a->clipsToBounds()) inside = encloses(a->convertRect(a->bounds(), nullptr), whole);
        if (inside) {
          const View* hit = viewAtScreenPoint(ViewFinder::screenCenter(v));
          if (!hit || !(hit->isDescendantOf(&v) || v.isDescendantOf(hit)))
            out.push_back(describeView(v) + " is covered by " + (hit ? describeView(*hit) : std::string("nothing")));
        }
        return;  // a control's own parts are the control
      }
      for (const ViewPtr& s : v.subviews()) visit(*s);
    };
    visit(*w);
  }
  return out;
}

}  // namespace ui
