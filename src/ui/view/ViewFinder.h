// Finding views the way a tester looks at the screen: by identifier, by class name or by the
// text a view draws, in one tree or across the application's windows (front-most first), with
// "shown" meaning visible to a user; plus the dump of every window and the walk that finds
// controls without a size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/view/View.h"

namespace ui {

class ViewFinder {
 public:
  enum class TextMatch { Exact, Contains };

  // In root's tree, depth-first (root first), shown or not.
  static std::vector<View*> allByIdentifier(View& root, std::string_view identifier);
  // The class name as the dump writes it ("Label", "app::BroloTabBtn"), in full ("ui::Label")
  // or its last part ("BroloTabBtn"); the exact class only, not classes derived from it.
  static std::vector<View*> allByClass(View& root, std::string_view className);
  static std::vector<View*> allByText(View& root, std::string_view text, TextMatch match = TextMatch::Exact);

  // Shown: the view and its ancestors are not hidden and not transparent, it is in a visible
  // window, and some of it lies inside the window and inside every clipping ancestor.
  static bool isShown(const View& view);

  // On the screen: the shown match of the front-most window, and within a window the one drawn
  // last (on top). Null when nothing shown matches.
  static View* shownByIdentifier(std::string_view identifier);
  static View* shownByText(std::string_view text, TextMatch match = TextMatch::Exact);
  static View* shownByClass(std::string_view className);

  // The view's centre in screen points (where a tap on it lands).
  static Point screenCenter(const View& view);
  // Where a person taps the view, in screen points: its centre when that is shown, else the
  // centre of the part of it that is shown (inside the window and every clipping ancestor), as
  // for a page sliding out of sight; its centre when none of it is shown.
  static Point shownCenter(const View& view);

  // Every visible window's tree, back to front, each under a "window N (level L):" line.
  static std::string dumpScreen();

  // Controls in root's tree (hidden branches left out) whose width or height is zero or less:
  // one "Class {{x, y}, {w, h}}" line each, with the path of classes above it.
  static std::vector<std::string> zeroSizeControls(const View& root);
};

}  // namespace ui
