// Building blocks the login and registration pages share: a rounded field background with its
// field and status button, the styled buttons, the back button and the rightward swipe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "screens/account/AccountPanels.h"
#include "ui/view/Button.h"
#include "ui/view/ViewController.h"

namespace screens {

struct FormRow {
  std::shared_ptr<ui::View> background;
  std::shared_ptr<ClientCenterTextField> field;
  std::shared_ptr<ui::Button> status;
};

// A row of width 280 at y in parent, its parts named prefix + "BGView", "TextField", "Status".
FormRow makeFormRow(ui::View& parent, double y, const std::string& prefix, int tag, bool secure,
                    const std::string& placeholder, bool securityColour);
// The page's wide buttons: the stretched background, the title colour and font.
std::shared_ptr<ui::Button> makeAccountButton(const ui::Rect& frame, const std::string& identifier,
                                              const std::string& title);
// The custom back button and the rightward swipe of a pushed page, both calling back.
void installBackNavigation(ui::ViewController& page, std::function<void()> back);
// The status picture of a row's button.
void showStatus(ui::Button& status, const std::string& imageName);

}  // namespace screens
