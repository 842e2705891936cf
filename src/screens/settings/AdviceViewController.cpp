/*
 * Builds the feedback form in code, checks it and sends it. loadView lays out the inputs,
 * viewDidLoad connects delegates, buttons and gestures, and infosumbit gathers the texts and
 * starts the request. The placeholder of the suggestion is ordinary text inside the text view, so
 * the text view callbacks insert and remove it and the checks compare against it. sending_ holds
 * the running request: it blocks a second submit and lets the destructor cancel. Button, gesture
 * and answer callbacks hold the screen weakly, so none of them keeps it alive.
 */
#include "screens/settings/AdviceViewController.h"

#include "app/data/DeviceIdentity.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/StatusBarToast.h"
#include "app/shell/UsageStats.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/Validators.h"
#include "app/toolbox/ViewHelpers.h"
#include "screens/settings/SettingsPage.h"
#include "screens/settings/SettingsServices.h"
#include "ui/Device.h"
#include "ui/HttpClient.h"
#include "ui/RunLoop.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"

namespace screens::settings {

namespace {

ui::Color grey180() { return ui::Color::rgb255(180, 180, 180); }
ui::Color typed() { return app::ViewHelpers::uiColor(app::Palette::colorForAdviceContentTitle()); }
void say(const char* text) { app::StatusBarToast::statusBarOverlayInfoShow(text); }

void frame(ui::View& v) {
  v.setBackgroundColor(ui::Color::white());
  v.setBorderWidth(0.5);
  v.setBorderColor(ui::Color::rgb255(215, 215, 215));
  v.setCornerRadius(5);
}

// The background tap leaves touches on the four inputs to them.
class BackgroundOnly : public ui::GestureRecognizerDelegate {
 public:
  // Climbs from the touched view through its parents, because a touch can land on a view nested
  // inside an input. One input on the way refuses the touch; a touch on a row's label passes no
  // input and is accepted.
  bool gestureShouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch& touch) override {
    for (const ui::View* v = touch.view(); v; v = v->superview())
      if (dynamic_cast<const ui::TextView*>(v) || dynamic_cast<const ui::TextField*>(v)) return false;
    return true;
  }
};

}  // namespace

AdviceViewController::AdviceViewController() = default;

AdviceViewController::~AdviceViewController() {
  // A handle of 0 means no request is running, so there is nothing to cancel.
  if (sending_) ui::HttpClient::cancel(sending_);
}

void AdviceViewController::loadView() {
  const ui::Rect b = ui::Screen::main().bounds();
  auto root = ui::View::make<ui::View>(b);
  root->setAutoresizingMask(ui::FlexibleSize);
  root->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
  scroll_ = ui::View::make<ui::ScrollView>(ui::Rect(0, 0, b.width(), b.height()));
  scroll_->setAutoresizingMask(ui::FlexibleSize);
  scroll_->setBackgroundColor(ui::Color::clear());
  scroll_->setIdentifier("advice.form");
  root->addSubview(scroll_);

  content_ = ui::View::make<ui::TextView>(ui::Rect(10, 12, b.width() - 20, 150));
  content_->setTag(1001);
  content_->setIdentifier("advice.content");
  frame(*content_);
  content_->setFont(ui::Font::boldSystem(14));
  content_->setTextColor(grey180());
  // Real text, not a hint drawn by the view: code that reads content_ gets this string while
  // nothing has been written.
  content_->setText(kPlaceholder);
  content_->setReturnKeyType(ui::ReturnKeyType::Done);
  content_->setAutocorrectionType(ui::TextAutocorrectionType::No);
  scroll_->addSubview(content_);

  // The text view ends at 12 + 150 = 162, and the first row starts 12 points below. Rows are 36
  // high with gaps of 10, so the tops are 174, 220 and 266. makeRow adds to scroll_, which must
  // exist by now.
  tp_ = makeRow(174, "您的手机:", 1002, "advice.phone");
  qq_ = makeRow(220, "您的QQ:", 1003, "advice.qq");
  em_ = makeRow(266, "您的Email:", 1004, "advice.email");
  setView(root);
}

std::shared_ptr<ui::TextField> AdviceViewController::makeRow(double y, const std::string& title, int tag,
                                                             const std::string& id) {
  const double w = ui::Screen::main().bounds().width() - 20;
  auto bg = ui::View::make<ui::View>(ui::Rect(10, y, w, 36));
  frame(*bg);
  auto label = ui::View::make<ui::Label>(ui::Rect(8, 0, 82, 36));
  label->setText(title);
  label->setFont(ui::Font::boldSystem(14));
  label->setTextColor(grey180());
  label->setBackgroundColor(ui::Color::clear());
  bg->addSubview(label);
  // On a screen 320 wide, w is 300: the field starts at 90, right of the label, and is 204 wide,
  // which leaves 6 points before the frame's right edge.
  auto field = ui::View::make<ui::TextField>(ui::Rect(90, 0, w - 96, 36));
  field->setTag(tag);
  field->setIdentifier(id);
  field->setBorderStyle(ui::TextBorderStyle::None);
  field->setPlaceholder(kFieldPlaceholder);
  field->setText("");
  field->setFont(ui::Font::boldSystem(14));
  field->setTextColor(grey180());
  field->setKeyboardType(ui::KeyboardType::Default);
  field->setReturnKeyType(ui::ReturnKeyType::Done);
  field->setAutocorrectionType(ui::TextAutocorrectionType::No);
  bg->addSubview(field);
  scroll_->addSubview(bg);
  return field;
}

void AdviceViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The content is no larger than the view at load; the form is moved by the offsets set when a
  // field starts editing.
  scroll_->setContentSize(scroll_->bounds().size);
  auto self = std::static_pointer_cast<AdviceViewController>(shared_from_this());
  // The screen's own views hold these actions, so a strong pointer in them would form a cycle and
  // the screen would never be freed.
  std::weak_ptr<AdviceViewController> weak = self;
  content_->setDelegate(std::static_pointer_cast<ui::TextViewDelegate>(self));
  for (const auto& f : {tp_, qq_, em_}) f->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(self));

  navigationItem().setLeftBarButtonItem(backBarButtonItem([weak] {
    if (auto s = weak.lock()) s->backAction();
  }));
  const ui::Image commit = ui::Image::named("commit");
  // Without the picture the button still gets a size of 50 by 30 and can be tapped.
  auto submit =
      ui::View::make<ui::Button>(ui::Rect(0, 0, commit ? commit.size().width : 50, commit ? commit.size().height : 30));
  submit->setBackgroundImage(commit.stretchable(7, 0), ui::ControlStateNormal);
  submit->setBackgroundImage(ui::Image::named("commitLight").stretchable(7, 0), ui::ControlStateHighlighted);
  submit->setIdentifier("advice.submit");
  submit->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto s = weak.lock()) s->infosumbit();
  });
  navigationItem().setRightBarButtonItem(ui::BarButtonItem::withCustomView(submit));

  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  // The delegate has no state, so one object serves each instance of the screen and outlives their
  // recognizers.
  static const auto backgroundOnly = std::make_shared<BackgroundOnly>();
  tap->setDelegate(backgroundOnly);
  tap->addAction([weak](ui::GestureRecognizer&) {
    if (auto s = weak.lock()) s->resignTextResponder();
  });
  view()->addGestureRecognizer(tap);
  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeRight);
  swipe->addAction([weak](ui::GestureRecognizer&) {
    if (auto s = weak.lock()) s->backAction();
  });
  view()->addGestureRecognizer(swipe);
}

void AdviceViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  const ui::Image image = ui::Image::named("advice-title");
  // The picture is shown at half its size: 120 by 40 becomes 60 by 20. A missing picture gives an
  // empty frame.
  auto logo = ui::View::make<ui::ImageView>(
      ui::Rect(0, 5, image ? image.size().width / 2 : 0, image ? image.size().height / 2 : 0));
  logo->setImage(image);
  navigationItem().setTitleView(logo);
}

void AdviceViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // viewWillAppear builds a new title view on each appearance, so dropping this one loses nothing.
  navigationItem().setTitleView(nullptr);
}

void AdviceViewController::backAction() {
  if (auto nav = navigationController()) nav->popViewController(true);
}

std::string AdviceViewController::advice() const { return content_->text(); }

// The placeholder counts as no suggestion although it is non-empty text. Both it and an empty text
// fail the check.
bool AdviceViewController::validate() const {
  const std::string a = advice();
  return app::Validators::validatePhone(tp_->text()) && app::Validators::validateQQ(qq_->text()) &&
         app::Validators::validateEmail(em_->text()) && !a.empty() && a != kPlaceholder;
}

void AdviceViewController::resignTextResponder() {
  for (const auto& f : {tp_, qq_, em_}) f->resignFirstResponder();
  content_->resignFirstResponder();
  // Undoes the shift made by textFieldShouldBeginEditing.
  scroll_->setContentOffset(ui::Point{0, 0}, true);
}

void AdviceViewController::infosumbit() {
  if (sending_) return;  // one request at a time; the form stays as it is meanwhile
  for (const auto& f : {tp_, qq_, em_}) f->resignFirstResponder();
  // Editing ends before the text is judged, because textViewDidEndEditing puts the placeholder
  // back into a suggestion left empty, and the test below looks for the placeholder.
  content_->resignFirstResponder();
  const bool valid = validate();
  // Tested ahead of the general result, since validate() fails for the placeholder too and the
  // user would get the less exact message.
  if (advice() == kPlaceholder) return say(app::AppDelegate::kSubmitWriteNoText);
  if (!valid) return say(app::AppDelegate::kSubmitWriteWrongText);

  SettingsServices::Feedback f;
  f.advice = advice();
  f.phone = tp_->text();
  f.qq = qq_->text();
  f.email = em_->text();
  f.deviceVersion = app::DeviceIdentity::platformString();
  f.systemVersion = ui::Device::systemVersion();
  f.uuid = app::DeviceIdentity::uuid();
  std::weak_ptr<AdviceViewController> weak = std::static_pointer_cast<AdviceViewController>(shared_from_this());
  const std::string label = f.advice;
  // The handle is stored when sendFeedback returns, so the code relies on the answer coming later:
  // a 0 set during the call would be overwritten.
  sending_ = SettingsServices::sendFeedback(f, [weak, label](bool accepted) {
    auto self = weak.lock();
    // Cleared for either outcome, so after a failure the form, still filled in, can be submitted
    // again.
    if (self) self->sending_ = 0;
    if (!accepted) return say(app::AppDelegate::kSubmitFailureText);
    say(app::AppDelegate::kSubmitSuccText);
    ui::RunLoop::postAfter(kCloseDelaySeconds, [weak] {
      // The pointer is locked anew after the delay, as the screen may have gone in the meantime.
      if (auto s = weak.lock()) s->backAction();
    });
    // The event carries the suggestion only: no contact field, no device id.
    app::UsageStats::mobLogEvent("Advice", label);
  });
}

// ---- Text view and fields ----------------------------------------------------------------------

bool AdviceViewController::textViewShouldBeginEditing(ui::TextView& v) {
  // Compares the whole text, so a suggestion already written stays untouched when editing starts
  // again.
  if (v.text() == kPlaceholder) {
    v.setText("");
    v.setTextColor(typed());
  }
  return true;
}

void AdviceViewController::textViewDidChange(ui::TextView& v) {
  // Acts only once the last character is deleted. Ending the editing keeps the user from typing
  // into the placeholder. It comes after the text is set, so textViewDidEndEditing finds text and
  // leaves the colour chosen here.
  if (!v.text().empty()) return;
  v.setTextColor(app::ViewHelpers::uiColor(app::Palette::colorForAdvicePlaceHolderText()));
  v.setText(kPlaceholder);
  v.resignFirstResponder();
}

void AdviceViewController::textViewDidEndEditing(ui::TextView& v) {
  // Empty here means that editing began, which removed the placeholder, and ended with nothing
  // typed.
  if (!v.text().empty()) return;
  v.setText(kPlaceholder);
  v.setTextColor(grey180());
}

bool AdviceViewController::textFieldShouldBeginEditing(ui::TextField&) {
  // Shifts the form up by 150 points: the phone row moves from 174 to 24, the e-mail row from 266
  // to 116.
  scroll_->setContentOffset(ui::Point{0, kFieldEditingOffset}, true);
  return true;
}

bool AdviceViewController::textFieldShouldChangeCharacters(ui::TextField& f, size_t, size_t, const std::string&) {
  // The fields start out grey; the first edit switches to the colour of typed text, and answering
  // true lets the edit through.
  f.setTextColor(typed());
  return true;
}

bool AdviceViewController::textFieldShouldReturn(ui::TextField&) {
  // The return key checks the whole form, not just this field, so an unwritten suggestion also
  // brings the message. Editing then goes on. A valid form only closes the keyboard; sending is
  // left to the submit button.
  if (validate()) resignTextResponder();
  else say(app::AppDelegate::kSubmitWriteWrongText);
  return true;
}

}  // namespace screens::settings
