// What the account screens share: the text field that remembers whether its text was found
// valid, the fading result panel, the logout confirmation panel with the cover laid under it,
// the logout itself, and the look (skin and night mode) that picks the status pictures.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/NotificationCenter.h"
#include "ui/view/ActivityIndicatorView.h"
#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/TextField.h"
#include "ui/view/ViewController.h"

namespace app {
class FMDBTool;
}

namespace screens {

// Posted by the confirmation panel, no object, no user info.
inline constexpr const char* kRegisterCancelYesNotification = "registerCancelYesNotify";
inline constexpr const char* kRegisterCancelNoNotification = "registerCancelNoNotify";

class ClientCenterTextField : public ui::TextField {
 public:
  using ui::TextField::TextField;
  // Set by the forms from their checks; NO when made.
  bool isValid = false;
};

// The look of the account screens: night mode goes before the skin.
struct AccountLook {
  bool night = false;
  bool spring = false;  // a skin other than the default one

  static AccountLook read(app::FMDBTool& fmdb);
  // The status pictures: valid after the send button, valid at the end of editing, not valid.
  std::string validAfterSend() const;
  std::string validAfterEditing() const;
  std::string notValid() const;
  // "base", "base-night" or "base-spring".
  std::string titleImage(const std::string& base) const;
};

// One message with a picture over a page: fades out over 1.0 s, then removes itself.
class ClientCenterErrorViewController : public ui::ViewController {
 public:
  static constexpr double kFadeSeconds = 1.0;

  ClientCenterErrorViewController(std::string error, ui::Image image);

  // Makes a panel with the bundle picture imageName ("fail", "success"), centres it on the
  // page's view and adds it on top. The panel keeps itself alive until it has gone.
  static std::shared_ptr<ClientCenterErrorViewController> show(ui::View& page, const std::string& message,
                                                               const std::string& imageName);

  void loadView() override;
  void viewDidLoad() override;

  const std::string& errorInfoStr() const { return errorInfoStr_; }
  const ui::Image& infoImage() const { return infoImage_; }
  std::shared_ptr<ui::ImageView> clientCenterErrorImage;
  std::shared_ptr<ui::Label> clientCenterErrorLabel;

 private:
  std::string errorInfoStr_;
  ui::Image infoImage_;
};

// The logout question with its confirm and keep buttons; announces the answer with the two
// notifications and leaves taking it down to its owner.
class CancelClientCenterDataViewController : public ui::ViewController {
 public:
  static constexpr double kConfirmDelaySeconds = 1.0;

  void loadView() override;
  void viewDidLoad() override;
  void cancelRegister();
  void cancelAction();

  std::shared_ptr<ui::Label> cancelClientCenterLabel;
  std::shared_ptr<ui::Button> cancelClientCenterYesBtn;
  std::shared_ptr<ui::Button> cancelClientCenterNoBtn;
  std::shared_ptr<ui::Label> cancelClientCenterCueLabel;
  std::shared_ptr<ui::ActivityIndicatorView> cancelClientCenterIndicator;
};

// A clear view over the page that takes its touches while the confirmation panel is up.
class CancelRegisterCoverViewController : public ui::ViewController {
 public:
  void loadView() override;
};

// Signs the user out: the user name stays in the settings database (with an empty password)
// for the login form, the keychain items go.
void logoutAccount(app::FMDBTool& fmdb);

// The logout confirmation as a page offers it: the cover over the page, the panel on it, and
// the answer carried out (the logout and then `reload`, or nothing) after a 0.2 s fade that
// takes both away. Keep the object while the panel is up; `finished` tells when it is down.
class LogoutConfirmation : public std::enable_shared_from_this<LogoutConfirmation> {
 public:
  static constexpr double kDismissSeconds = 0.2;

  static std::shared_ptr<LogoutConfirmation> present(ui::View& page, std::function<void()> reload,
                                                     std::function<void()> finished = {});
  ~LogoutConfirmation();

  const std::shared_ptr<CancelClientCenterDataViewController>& panel() const { return panel_; }
  const std::shared_ptr<CancelRegisterCoverViewController>& cover() const { return cover_; }

 private:
  void dismiss(bool loggedOut);

  std::shared_ptr<CancelClientCenterDataViewController> panel_;
  std::shared_ptr<CancelRegisterCoverViewController> cover_;
  ui::ScopedObservation observation_;
  std::function<void()> reload_, finished_;
  bool dismissing_ = false;
};

}  // namespace screens
