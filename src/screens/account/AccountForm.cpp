/*
 * Runs the part of an account form page that does not depend on its fields, and builds the rows
 * and buttons placed on it. loadView makes the root view, and loadForm adds the settings tool,
 * title picture and back navigation. viewWillAppear fills the picture view that loadForm creates,
 * so loadForm has to come first.
 */
#include "screens/account/AccountForm.h"

#include <utility>

#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "screens/account/AccountService.h"
#include "ui/DispatchQueue.h"
#include "ui/view/Font.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/Image.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"

namespace screens {

AccountFormPage::AccountFormPage(std::string identifier, std::string title, std::string titleImage)
    : identifier_(std::move(identifier)), title_(std::move(title)), titleImage_(std::move(titleImage)) {
  setHidesBottomBarWhenPushed(true);
}

// A nonzero requestId_ means a request is in flight, so sending code has to store the id and set
// it back to 0 when the request ends.
AccountFormPage::~AccountFormPage() {
  if (requestId_ != 0) AccountService::cancel(requestId_);
}

void AccountFormPage::loadView() {
  auto root = ui::View::make<ui::View>(ui::Screen::main().bounds());
  root->setIdentifier(identifier_);
  setView(root);
}

// The settings tool is created first because look() reads through fmdbTool when it is set.
AccountLook AccountFormPage::loadForm() {
  fmdbTool = std::make_unique<app::FMDBTool>();
  const AccountLook lk = look();
  isDefaultOrSpring = lk.spring;
  logoImageView = ui::View::make<ui::ImageView>(ui::Image::named(lk.titleImage(titleImage_)));
  logoImageView->setIdentifier("logoImageView");
  // The button and the swipe keep this callback and belong to the page, so a strong pointer would
  // form a cycle and hold the page alive.
  auto weak = weakAs<AccountFormPage>();
  installBackNavigation(*this, [weak] {
    if (auto self = weak.lock()) self->backAction();
  });
  return lk;
}

void AccountFormPage::viewWillAppear(bool animated) {
  app::BaseViewController::viewWillAppear(animated);
  if (naviTitle == title_) {
    // Title pictures are drawn at twice their size: the bar shows them at half, 5 points down.
    const ui::Image image = ui::Image::named(look().titleImage(titleImage_));
    logoImageView->setImage(image);
    // A 200 by 60 picture gets a 100 by 30 frame at y = 5.
    logoImageView->setFrame(ui::Rect(0, 5, image.size().width / 2, image.size().height / 2));
    navigationItem().setTitleView(logoImageView);
  } else {
    navigationItem().setTitleView(nullptr);
  }
  // Emptied in both cases, so when naviTitle differs from title_ the page sets neither picture nor
  // text.
  setTitle("");
  view()->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
}

// Until loadForm has run there is no fmdbTool, so a temporary one serves this single read.
AccountLook AccountFormPage::look() const {
  if (fmdbTool) return AccountLook::read(*fmdbTool);
  app::FMDBTool fmdb;
  return AccountLook::read(fmdb);
}

// Leaves requestId_ as it is: unless the caller clears it, isSending() stays true through the
// delay.
void AccountFormPage::finishSignIn(const std::string& user, const std::string& secret, const std::string& message,
                                   double delay) {
  AccountService::saveAuthorizeData(user, secret);
  ClientCenterErrorViewController::show(*view(), message, "success");
  auto weak = weakAs<AccountFormPage>();
  // The page may be destroyed or lose its navigation controller during the delay; the pop is then
  // skipped.
  ui::dispatchMainAfter(delay, [weak] {
    auto page = weak.lock();
    if (page && page->navigationController()) page->navigationController()->popToRootViewController(true);
  });
}

void AccountFormPage::backAction() {
  if (navigationController()) navigationController()->popViewController(true);
}

// Return closes the keyboard and submits nothing. makeFormRow sets no delegate, so the page has to
// make itself the field's delegate to get this call.
bool AccountFormPage::textFieldShouldReturn(ui::TextField& field) {
  field.resignFirstResponder();
  return true;
}

// Field and status frames are relative to the background: the field spans x 10 to 236 and the
// status button 246 to 268, leaving 12 of the 280 points free at the right. The parent and the
// returned row share ownership of the background.
FormRow makeFormRow(ui::View& parent, double y, const std::string& prefix, int tag, bool secure,
                    const std::string& placeholder, bool securityColour) {
  FormRow row;
  row.background = ui::View::make<ui::View>(ui::Rect{{20, y}, {280, 40}});
  row.background->setIdentifier(prefix + "BGView");
  row.background->setBackgroundColor(ui::Color::white());
  row.background->setBorderWidth(1);
  row.background->setBorderColor(ui::Color::clear());
  row.background->setCornerRadius(5);
  row.field = ui::View::make<ClientCenterTextField>(ui::Rect{{10, 5}, {226, 30}});
  row.field->setIdentifier(prefix + "TextField");
  row.field->setTag(tag);
  row.field->setBorderStyle(ui::TextBorderStyle::None);
  row.field->setPlaceholder(placeholder);
  row.field->setFont(ui::Font::boldSystem(15));
  row.field->setTextColor(app::ViewHelpers::uiColor(securityColour ? app::Palette::colorforclientcenterSecurity()
                                                                   : app::Palette::colorForClientCenterBtnTitle()));
  row.field->setKeyboardType(ui::KeyboardType::Default);
  row.field->setReturnKeyType(ui::ReturnKeyType::Done);
  row.field->setAutocorrectionType(ui::TextAutocorrectionType::No);
  row.field->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
  row.field->setSecureTextEntry(secure);
  row.field->isValid = false;
  row.status = ui::View::make<ui::Button>(ui::Rect{{246, 9}, {22, 22}});
  row.status->setIdentifier(prefix + "Status");
  row.status->setEnabled(false);
  // The disabled button serves as a picture; this keeps the disabled state from dimming it.
  row.status->setAdjustsImageWhenDisabled(false);
  row.background->addSubview(row.field);
  row.background->addSubview(row.status);
  parent.addSubview(row.background);
  return row;
}

std::shared_ptr<ui::Button> makeAccountButton(const ui::Rect& frame, const std::string& identifier,
                                              const std::string& title) {
  auto b = ui::View::make<ui::Button>(frame);
  b->setIdentifier(identifier);
  b->setBackgroundImage(ui::Image::named("clientCenterbtnBG").stretchable(5, 0));
  b->setTitle(title);
  b->setTitleColor(app::ViewHelpers::uiColor(app::Palette::colorForClientCenterBtnTitle()));
  b->titleLabel()->setFont(ui::Font::named("Helvetica-Bold", 15));
  return b;
}

// Call it once per page: a second call replaces the bar button but adds another swipe recognizer,
// each with its own copy of back.
void installBackNavigation(ui::ViewController& page, std::function<void()> back) {
  auto button = ui::View::make<ui::Button>(ui::Rect{{0, 0}, {50, 30}});
  button->setIdentifier("backButton");
  button->setBackgroundImage(ui::Image::named("back.png").stretchable(7, 0));
  button->setBackgroundImage(ui::Image::named("backLight.png").stretchable(7, 0), ui::ControlStateHighlighted);
  button->addAction(ui::ControlEventTouchUpInside, [back](ui::Control&) { back(); });
  page.navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withCustomView(button));
  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeRight);
  swipe->addAction([back](ui::GestureRecognizer&) { back(); });
  page.view()->addGestureRecognizer(swipe);
}

void showStatus(ui::Button& status, const std::string& imageName) {
  status.setBackgroundImage(ui::Image::named(imageName));
}

}  // namespace screens
