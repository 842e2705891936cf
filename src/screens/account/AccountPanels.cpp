/*
 * Picks the status picture names from the stored look, lays small panels over a page and carries
 * out a logout. Each panel builds its views in loadView and fills and colours them in viewDidLoad,
 * which relies on those views being there. In a logout the question panel only posts a
 * notification. LogoutConfirmation observes it, fades the panel and its cover, and then runs
 * logoutAccount and the callbacks; its dismissing_ flag lets the first answer through and drops
 * later ones. The result panel needs no owner, because its animation closures hold it.
 */
#include "screens/account/AccountPanels.h"

#include <cstdlib>
#include <utility>

#include "app/data/FMDBTool.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "screens/account/AccountService.h"
#include "ui/DispatchQueue.h"
#include "ui/view/Font.h"

namespace screens {

namespace {

// A missing value and a text without a leading number both give 0, so an unset switch reads as
// off: "1" gives 1, "abc" gives 0.
int integerOf(const std::optional<std::string>& text) { return text ? std::atoi(text->c_str()) : 0; }

// The clipping makes a background picture follow the 12-point corners; without it the picture's
// square corners would stick out. The border is clear, so its width draws nothing visible.
void roundBorder(ui::View& v) {
  v.setBorderColor(ui::Color::clear());
  v.setBorderWidth(1.5);
  v.setCornerRadius(12);
  v.setClipsToBounds(true);
}

}  // namespace

// ---- look ----

AccountLook AccountLook::read(app::FMDBTool& fmdb) {
  AccountLook look;
  look.night = integerOf(fmdb.queryNightModeData()) != 0;
  const auto skin = fmdb.querySkinData();
  // No stored skin and the name 默认 both mean the default look; every other name turns the spring
  // pictures on.
  look.spring = skin.has_value() && *skin != "默认";
  return look;
}

// Night is tested first, so with night and spring both set the answer is "radioSelectNight". The
// spring picture appears by day only.
std::string AccountLook::validAfterSend() const {
  if (night) return "radioSelectNight";
  return spring ? "radioSelectSpring" : "radioSelect";
}

// There is no spring case here: by day with a spring skin this gives "radioSelect", where
// validAfterSend gives "radioSelectSpring".
std::string AccountLook::validAfterEditing() const { return night ? "radioSelectNight" : "radioSelect"; }

std::string AccountLook::notValid() const { return night ? "radioNormalNight" : "radioNormal"; }

// By night "login-title" becomes "login-title-night" whatever the skin; by day it becomes
// "login-title-spring" with a spring skin and stays as it is otherwise. The bundle needs a picture
// for each name that can come out.
std::string AccountLook::titleImage(const std::string& base) const {
  if (night) return base + "-night";
  return spring ? base + "-spring" : base;
}

// ---- result panel ----

ClientCenterErrorViewController::ClientCenterErrorViewController(std::string error, ui::Image image)
    : errorInfoStr_(std::move(error)), infoImage_(std::move(image)) {}

std::shared_ptr<ClientCenterErrorViewController> ClientCenterErrorViewController::show(ui::View& page,
                                                                                       const std::string& message,
                                                                                       const std::string& imageName) {
  auto panel = std::make_shared<ClientCenterErrorViewController>(message, ui::Image::named(imageName));
  const ui::ViewPtr& v = panel->view();
  const ui::Rect b = page.bounds();
  // The bounds origin is added so that the panel lands in the visible middle of a page whose
  // bounds do not start at zero: origin y 100 and height 400 give a centre y of 300, not 200.
  v->setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
  page.addSubview(v);
  return panel;
}

void ClientCenterErrorViewController::loadView() {
  auto root = ui::View::make<ui::View>(ui::Rect{{0, 0}, {200, 120}});
  root->setIdentifier("ClientCenterErrorViewController");
  // 76 + 48 + 76 makes up the width of 200, so the picture stands in the middle; the label below
  // keeps 8 points free on both sides. A new panel width means new numbers here.
  clientCenterErrorImage = ui::View::make<ui::ImageView>(ui::Rect{{76, 14}, {48, 48}});
  clientCenterErrorImage->setIdentifier("clientCenterErrorImage");
  clientCenterErrorImage->setContentMode(ui::ContentMode::ScaleAspectFit);
  clientCenterErrorLabel = ui::View::make<ui::Label>(ui::Rect{{8, 72}, {184, 36}});
  clientCenterErrorLabel->setIdentifier("clientCenterErrorLabel");
  clientCenterErrorLabel->setTextAlignment(ui::TextAlignment::Center);
  clientCenterErrorLabel->setFont(ui::Font::boldSystem(15));
  // Messages differ in length and the label is 184 points wide, so a long one shrinks instead of
  // being cut off.
  clientCenterErrorLabel->setAdjustsFontSizeToFitWidth(true);
  // Labels the panels lay out stand on the panel's own black, as an interface file's labels do.
  clientCenterErrorLabel->setBackgroundColor(ui::Color::clear());
  root->addSubview(clientCenterErrorImage);
  root->addSubview(clientCenterErrorLabel);
  setView(root);
}

void ClientCenterErrorViewController::viewDidLoad() {
  const ui::ViewPtr& v = view();
  roundBorder(*v);
  v->setBackgroundColor(ui::Color::black());
  clientCenterErrorImage->setImage(infoImage_);
  clientCenterErrorLabel->setTextColor(ui::Color::white());
  clientCenterErrorLabel->setText(errorInfoStr_);
  // The panel lives until its fade has ended and it has left its page.
  auto self = std::static_pointer_cast<ClientCenterErrorViewController>(shared_from_this());
  // Two animations run one after the other: the first takes the alpha to 0, and its completion
  // starts a second one that removes the view. Each closure carries its own copy of self, so the
  // panel can be freed only when the last of them is released, even if the caller of show()
  // dropped the pointer at once.
  ui::View::animate(
      kFadeSeconds,
      [self] {
        self->view()->setAlpha(0);
        self->clientCenterErrorImage->setAlpha(0);
      },
      [self](bool) { ui::View::animate(0.5, [self] { self->view()->removeFromSuperview(); }); });
}

// ---- logout confirmation ----

void CancelClientCenterDataViewController::loadView() {
  auto root = ui::View::make<ui::View>(ui::Rect{{0, 0}, {280, 150}});
  root->setIdentifier("CancelClientCenterDataViewController");
  cancelClientCenterLabel = ui::View::make<ui::Label>(ui::Rect{{10, 14}, {260, 24}});
  cancelClientCenterLabel->setIdentifier("cancelClientCenterLabel");
  // The two buttons fill the width of 280 evenly: 20 + 110 + 20 + 110 + 20. The indicator (x 14 to
  // 34) and the cue label (from x 40) share the row below them.
  cancelClientCenterYesBtn = ui::View::make<ui::Button>(ui::Rect{{20, 52}, {110, 40}});
  cancelClientCenterYesBtn->setIdentifier("cancelClientCenterYesBtn");
  cancelClientCenterNoBtn = ui::View::make<ui::Button>(ui::Rect{{150, 52}, {110, 40}});
  cancelClientCenterNoBtn->setIdentifier("cancelClientCenterNoBtn");
  cancelClientCenterCueLabel = ui::View::make<ui::Label>(ui::Rect{{40, 108}, {200, 24}});
  cancelClientCenterCueLabel->setIdentifier("cancelClientCenterCueLabel");
  cancelClientCenterIndicator = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::White);
  cancelClientCenterIndicator->setIdentifier("cancelClientCenterIndicator");
  // The indicator is made from a style and not from a rectangle, so its place has to be set
  // separately.
  cancelClientCenterIndicator->setFrame({{14, 108}, {20, 20}});
  cancelClientCenterLabel->setBackgroundColor(ui::Color::clear());
  cancelClientCenterCueLabel->setBackgroundColor(ui::Color::clear());
  // The list type is spelled out because the elements are pointers to different view classes; a
  // bare braced list would have no common type to deduce.
  for (const ui::ViewPtr& v :
       std::initializer_list<ui::ViewPtr>{cancelClientCenterLabel, cancelClientCenterYesBtn, cancelClientCenterNoBtn,
                                          cancelClientCenterCueLabel, cancelClientCenterIndicator})
    root->addSubview(v);
  setView(root);
}

void CancelClientCenterDataViewController::viewDidLoad() {
  cancelClientCenterLabel->setTextAlignment(ui::TextAlignment::Center);
  cancelClientCenterLabel->setTextColor(ui::Color::white());
  cancelClientCenterLabel->setFont(ui::Font::named("Helvetica-Bold", 12));
  cancelClientCenterLabel->setText("您要注销当前帐号吗?");
  view()->setBackgroundColor(ui::Color::gray(0, 0.8));

  const ui::Color yesColor = app::ViewHelpers::uiColor(app::Palette::colorForDetailsPlayBtnTitle());
  cancelClientCenterYesBtn->setBackgroundImage(ui::Image::named("play-atonce"));
  // Title and colour are set for both states so that a button keeps its look when it is selected.
  for (unsigned state : {ui::ControlStateNormal, ui::ControlStateSelected}) {
    cancelClientCenterYesBtn->setTitle("注  销", state);
    cancelClientCenterYesBtn->setTitleColor(yesColor, state);
    cancelClientCenterNoBtn->setTitle("取  消", state);
    cancelClientCenterNoBtn->setTitleColor(ui::Color::black(), state);
  }
  cancelClientCenterNoBtn->setBackgroundImage(ui::Image::named("other-btn"));
  for (auto* b : {cancelClientCenterYesBtn.get(), cancelClientCenterNoBtn.get()}) {
    roundBorder(*b);
    b->titleLabel()->setFont(ui::Font::named("Helvetica-Bold", 15));
  }
  cancelClientCenterCueLabel->setTextAlignment(ui::TextAlignment::Center);
  cancelClientCenterCueLabel->setTextColor(ui::Color::white());
  cancelClientCenterCueLabel->setFont(ui::Font::named("Helvetica-Bold", 13));
  cancelClientCenterCueLabel->setText("");
  // The indicator is started once and then hidden, so from here on setHidden alone decides whether
  // it is seen; cancelRegister never has to start or stop it.
  cancelClientCenterIndicator->setHidesWhenStopped(false);
  cancelClientCenterIndicator->startAnimating();
  cancelClientCenterIndicator->setHidden(true);

  // The panel owns the buttons and the buttons own these actions, so a strong pointer in them
  // would form a cycle and the panel would never be freed.
  auto weak = weakAs<CancelClientCenterDataViewController>();
  cancelClientCenterYesBtn->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->cancelRegister();
  });
  cancelClientCenterNoBtn->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->cancelAction();
  });
}

// Does not log out itself: it shows the progress text and posts the yes notification after
// kConfirmDelaySeconds, and LogoutConfirmation does the work. Further taps during the wait post
// again, which a confirmation that is already being dismissed ignores.
void CancelClientCenterDataViewController::cancelRegister() {
  cancelClientCenterCueLabel->setText("正在注销，请稍等...");
  cancelClientCenterIndicator->setHidden(false);
  auto weak = weakAs<CancelClientCenterDataViewController>();
  ui::dispatchMainAfter(kConfirmDelaySeconds, [weak] {
    if (auto self = weak.lock()) {
      self->cancelClientCenterCueLabel->setText("");
      self->cancelClientCenterIndicator->setHidden(true);
    }
    // The answer stands even when the panel has gone meanwhile.
    ui::NotificationCenter::defaultCenter().post(kRegisterCancelYesNotification);
  });
}

// The refusal goes out at once; only the confirming answer waits.
void CancelClientCenterDataViewController::cancelAction() {
  ui::NotificationCenter::defaultCenter().post(kRegisterCancelNoNotification);
}

void CancelRegisterCoverViewController::loadView() {
  // Made without a frame; LogoutConfirmation::present stretches it over the page's bounds.
  auto root = ui::View::make<ui::View>();
  root->setIdentifier("CancelRegisterCoverViewController");
  root->setBackgroundColor(ui::Color::clear());
  setView(root);
}

void logoutAccount(app::FMDBTool& fmdb) {
  // The name has to be read before removeAuthorizeData, after which the keychain no longer has it
  // and the login form would have no name to offer.
  const std::string user = AccountService::keychainUserName();
  // The old record is cleared before the new one goes in; in the reverse order the name just kept
  // would be cleared too.
  fmdb.cleanAutoLoginData();
  fmdb.insertAutoLoginDataUserName(user, std::string());
  AccountService::removeAuthorizeData();
}

// The observers hold the confirmation weakly and the destructor takes the views off the page, so a
// caller that drops the returned pointer makes the question vanish at once.
std::shared_ptr<LogoutConfirmation> LogoutConfirmation::present(ui::View& page, std::function<void()> reload,
                                                                std::function<void()> finished) {
  auto c = std::make_shared<LogoutConfirmation>();
  c->reload_ = std::move(reload);
  c->finished_ = std::move(finished);
  c->cover_ = std::make_shared<CancelRegisterCoverViewController>();
  c->panel_ = std::make_shared<CancelClientCenterDataViewController>();
  const ui::Rect b = page.bounds();
  // The cover is added before the panel. In the reverse order it would lie on top and take the
  // touches meant for the panel's buttons.
  c->cover_->view()->setFrame(b);
  page.addSubview(c->cover_->view());
  c->panel_->view()->setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
  page.addSubview(c->panel_->view());
  // observation_ is a member of the object its callbacks refer to; a strong pointer here would
  // keep the confirmation alive for good.
  std::weak_ptr<LogoutConfirmation> weak = c;
  c->observation_.observe(kRegisterCancelYesNotification, [weak](const ui::Notification&) {
    if (auto self = weak.lock()) self->dismiss(true);
  });
  c->observation_.observe(kRegisterCancelNoNotification, [weak](const ui::Notification&) {
    if (auto self = weak.lock()) self->dismiss(false);
  });
  return c;
}

LogoutConfirmation::~LogoutConfirmation() {
  // Dropped without an answer, the confirmation removes its views without a fade, a logout or a
  // call of finished_. Once dismissal has begun, the animation closures own the object and see to
  // the views. The isViewLoaded tests avoid loading a view just to remove it.
  if (!dismissing_) {
    if (panel_ && panel_->isViewLoaded()) panel_->view()->removeFromSuperview();
    if (cover_ && cover_->isViewLoaded()) cover_->view()->removeFromSuperview();
  }
}

// The first answer wins: a no given while the delayed yes is still waiting closes the panel, and
// the yes that follows finds dismissing_ set and returns.
void LogoutConfirmation::dismiss(bool loggedOut) {
  if (dismissing_) return;
  dismissing_ = true;
  // A strong pointer, unlike in the observers: the owner may let go during the fade and the logout
  // must still be carried out.
  auto self = shared_from_this();
  ui::View::animate(
      kDismissSeconds,
      [self] {
        self->panel_->view()->setAlpha(0);
        self->cover_->view()->setAlpha(0);
      },
      [self, loggedOut](bool) {
        self->panel_->view()->removeFromSuperview();
        self->cover_->view()->removeFromSuperview();
        // The logout comes before reload_, so the page redraws from the signed-out state.
        // finished_ runs last and for both answers; either callback may be empty.
        if (loggedOut) {
          app::FMDBTool fmdb;
          logoutAccount(fmdb);
          if (self->reload_) self->reload_();
        }
        if (self->finished_) self->finished_();
      });
}

}  // namespace screens
