// What the login and registration pages share: the page itself (its root view, title picture,
// back navigation, look and request in flight), a rounded field background with its field and
// status button, the styled buttons, the back button and the rightward swipe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/data/FMDBTool.h"
#include "app/shell/BaseViewController.h"
#include "screens/account/AccountPanels.h"
#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/TextField.h"
#include "ui/view/ViewController.h"

namespace screens {

struct FormRow {
  std::shared_ptr<ui::View> background;
  std::shared_ptr<ClientCenterTextField> field;
  std::shared_ptr<ui::Button> status;
};

// A page with a form sending one signed account request at a time. The page's root view is named
// after the page; its title picture shows while naviTitle is the page's own title. A full-screen
// page: the tab bar goes while it is shown.
class AccountFormPage : public app::BaseViewController, public ui::TextFieldDelegate {
 public:
  ~AccountFormPage() override;  // a request still on its way is cancelled

  void loadView() override;
  void viewWillAppear(bool animated) override;

  void backAction();
  bool textFieldShouldReturn(ui::TextField& field) override;

  // True while a request is on its way.
  bool isSending() const { return requestId_ != 0; }

  std::string naviTitle;
  std::unique_ptr<app::FMDBTool> fmdbTool;
  bool isDefaultOrSpring = false;
  std::shared_ptr<ui::ImageView> logoImageView;

 protected:
  // identifier names the root view; the title picture (base name titleImage) shows under title.
  AccountFormPage(std::string identifier, std::string title, std::string titleImage);

  // The start of viewDidLoad: the settings tool, the look, the title picture and the back
  // navigation. The look is returned.
  AccountLook loadForm();
  AccountLook look() const;
  // A request's success: the account that was sent goes to the keychain (the user is signed in),
  // the page shows message and after delay seconds returns to the root of its navigation stack.
  void finishSignIn(const std::string& user, const std::string& secret, const std::string& message, double delay);

  uint64_t requestId_ = 0;

 private:
  std::string identifier_, title_, titleImage_;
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
