// The badge of the My-videos tab (the tab bar's third controller): the text callers keep in the
// settings database, handed to the view layer's tab bar through TabBadgePresenter.
#pragma once

#include <memory>
#include <string>

namespace app {

class TabBadgePresenter {
 public:
  virtual ~TabBadgePresenter() = default;
  // Sets the badge of the tab at index (the system item and the custom bar's mirror); an empty
  // text clears it. Main thread.
  virtual void setBadgeValue(int tabIndex, const std::string& text) = 0;
};

class TabBadge {
 public:
  static constexpr int kMyVideosTab = 2;

  TabBadge() = delete;

  // Any thread; on the main thread the presenter shows the text before this returns, from
  // another thread it is handed to the main queue.
  static void showBadgeValue(const std::string& text);
  // The text last shown ("" for none).
  static std::string badgeValue();
  static void setPresenter(std::shared_ptr<TabBadgePresenter> presenter);
};

}  // namespace app
