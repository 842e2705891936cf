/*
 * Searches view trees by identifier, class or drawn text, and reports where a match can be seen.
 * The tree searches gather every match under one root. The screen lookups run those same searches
 * window by window from the front and keep the last match that passes the visibility test. That
 * test and the tap point share one clipping calculation, so a view found as shown also has a
 * visible part to aim at. No state is kept between calls, and results are plain pointers into the
 * live tree, which don't keep a view alive.
 */
#include "ui/view/ViewFinder.h"

#include <functional>
#include <sstream>

#include "ui/view/Application.h"
#include "ui/view/Control.h"
#include "ui/view/Window.h"

namespace ui {

namespace {

// Alpha under which a view counts as invisible (the hit test's own threshold).
constexpr double kInvisibleAlpha = 0.01;

// Visits a view before its subviews and the subviews in their stored order, so views drawn later
// also come later; frontMostShown relies on this when it reads results backwards.
void walk(View& v, const std::function<void(View&)>& visit) {
  visit(v);
  // A copy: a visit may change the tree it walks.
  const std::vector<ViewPtr> subviews = v.subviews();
  for (const ViewPtr& s : subviews) walk(*s, visit);
}

std::vector<View*> collect(View& root, const std::function<bool(const View&)>& matches) {
  std::vector<View*> out;
  walk(root, [&](View& v) {
    if (matches(v)) out.push_back(&v);
  });
  return out;
}

// A qualified class answers to its full name or to the part after its last "::". For
// "app::BroloTabBtn" the colons are found at 3, so the text from 5 on, "BroloTabBtn", is compared
// whole; "TabBtn" doesn't match.
bool classMatches(const View& v, std::string_view name) {
  // The dump leaves out this layer's own namespace.
  if (name.substr(0, 4) == "ui::") name.remove_prefix(4);
  const std::string full = v.className();
  if (full == name) return true;
  const size_t colon = full.rfind("::");
  return colon != std::string::npos && std::string_view(full).substr(colon + 2) == name;
}

bool textMatches(const View& v, std::string_view text, ViewFinder::TextMatch match) {
  const std::string shown = v.visibleText();
  // Without this, a Contains search for an empty text would match views that draw nothing.
  if (shown.empty()) return false;
  return match == ViewFinder::TextMatch::Exact ? shown == text : shown.find(text) != std::string::npos;
}

// Windows front-most first.
std::vector<Window*> frontToBack() {
  std::vector<Window*> windows = Application::shared().windows();
  return std::vector<Window*>(windows.rbegin(), windows.rend());
}

// The first window from the front with a shown match decides; windows behind it are not searched.
View* frontMostShown(const std::function<std::vector<View*>(View&)>& find) {
  for (Window* w : frontToBack()) {
    if (w->isHidden()) continue;
    const std::vector<View*> found = find(*w);
    for (auto it = found.rbegin(); it != found.rend(); ++it)
      if (ViewFinder::isShown(**it)) return *it;
  }
  return nullptr;
}

}  // namespace

std::vector<View*> ViewFinder::allByIdentifier(View& root, std::string_view identifier) {
  // An empty identifier matches nothing; otherwise it would select each view that has none set.
  return collect(root, [identifier](const View& v) { return !identifier.empty() && v.identifier() == identifier; });
}

std::vector<View*> ViewFinder::allByClass(View& root, std::string_view className) {
  return collect(root, [className](const View& v) { return classMatches(v, className); });
}

std::vector<View*> ViewFinder::allByText(View& root, std::string_view text, TextMatch match) {
  return collect(root, [text, match](const View& v) { return textMatches(v, text, match); });
}

namespace {

// What is left of the view (in window coordinates) after the clipping of its ancestors and the
// window's edges; empty when nothing is.
Rect visibleInWindow(const View& view) {
  Rect visible = view.convertRect(view.bounds(), nullptr);
  for (const View* v = view.superview(); v; v = v->superview()) {
    // Only clipping ancestors cut the view down, but the window cuts it even when it doesn't clip.
    if (!v->clipsToBounds() && v != view.window()) continue;
    visible = visible.intersection(v->convertRect(v->bounds(), nullptr));
    if (visible.isEmpty()) return Rect();
  }
  return visible;
}

}  // namespace

bool ViewFinder::isShown(const View& view) {
  Window* window = view.window();
  if (!window) return false;
  // The climb ends at the tree's topmost view, which must be the window itself. Alpha is compared
  // one view at a time, not multiplied down the tree.
  const View* top = nullptr;
  for (const View* v = &view; v; v = v->superview()) {
    if (v->isHidden() || v->alpha() < kInvisibleAlpha) return false;
    top = v;
  }
  if (top != window) return false;
  return !visibleInWindow(view).isEmpty();
}

View* ViewFinder::shownByIdentifier(std::string_view identifier) {
  return frontMostShown([identifier](View& w) { return allByIdentifier(w, identifier); });
}

View* ViewFinder::shownByText(std::string_view text, TextMatch match) {
  return frontMostShown([text, match](View& w) { return allByText(w, text, match); });
}

View* ViewFinder::shownByClass(std::string_view className) {
  return frontMostShown([className](View& w) { return allByClass(w, className); });
}

Point ViewFinder::screenCenter(const View& view) {
  const Rect b = view.bounds();
  // The bounds origin is added because it need not be zero, for instance in scrolled content.
  const Point inWindow = view.convertPoint({b.x() + b.width() / 2, b.y() + b.height() / 2}, nullptr);
  Window* w = view.window();
  return w ? w->convertToScreen(inWindow) : inWindow;
}

Point ViewFinder::shownCenter(const View& view) {
  Window* w = view.window();
  const Rect visible = w ? visibleInWindow(view) : Rect();
  if (visible.isEmpty()) return screenCenter(view);
  const Rect b = view.bounds();
  const Point center = view.convertPoint({b.x() + b.width() / 2, b.y() + b.height() / 2}, nullptr);
  if (visible.contains(center)) return w->convertToScreen(center);
  // In a window 320 wide, a view from x 240 to 440 has its centre at 340, out of sight. Its
  // visible part runs from 240 to 320, so the answer uses x 280.
  return w->convertToScreen({visible.x() + visible.width() / 2, visible.y() + visible.height() / 2});
}

std::string ViewFinder::dumpScreen() {
  std::ostringstream out;
  int n = 0;
  for (Window* w : Application::shared().windows()) {
    out << "window " << n++ << " (level " << w->windowLevel() << (w->isKeyWindow() ? ", key" : "") << "):\n";
    out << w->dumpTree();
  }
  if (n == 0) out << "(no window is shown)\n";
  return out.str();
}

std::vector<std::string> ViewFinder::zeroSizeControls(const View& root) {
  std::vector<std::string> out;
  std::function<void(const View&, const std::string&)> visit = [&](const View& v, const std::string& path) {
    // Returning here skips the whole branch, since nothing under a hidden view can be seen.
    if (v.isHidden()) return;
    const std::string here = path.empty() ? v.className() : path + " > " + v.className();
    const Rect b = v.bounds();
    // Written as "not greater than zero" so that a NaN size is reported too.
    if (dynamic_cast<const Control*>(&v) && (!(b.width() > 0) || !(b.height() > 0))) {
      std::string line = v.className() + ' ' + v.frame().toString();
      if (!v.identifier().empty()) line += " id=\"" + v.identifier() + '"';
      const std::string text = v.visibleText();
      if (!text.empty()) line += " text=\"" + text + '"';
      out.push_back(line + " in " + (path.empty() ? std::string("(root)") : path));
    }
    for (const ViewPtr& s : v.subviews()) visit(*s, here);
  };
  visit(root, std::string());
  return out;
}

}  // namespace ui
