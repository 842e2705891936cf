/*
 * Lets the user write a comment on one programme, type the code shown in a picture and post both.
 * showCode fetches the picture along with the session cookie, and sendAction checks the input and
 * posts through the same cookie store, which ties the code to the session. postAnswered then shows
 * the result and leaves the screen only when the comment was accepted. Meanwhile textViewDidChange
 * keeps the counter and the send button in step with the text, and the keyboard notifications move
 * and fade the bar that holds the code field.
 */
#include "screens/details/CommentWriteViewController.h"

#include <cstdio>

#include "app/Utility.h"
#include "app/data/AppSettings.h"
#include "app/feeds/FeedRequest.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/UsageStats.h"
#include "app/toolbox/UrlCoding.h"
#include "port/PortLog.h"
#include "ui/RunLoop.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/Keyboard.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"

namespace screens {

namespace {

constexpr double kBarFadeSeconds = 0.5;

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }
ui::Color countColour(bool over) {
  return over ? ui::Color::rgb(206.0 / 255, 0, 0, 1) : ui::Color::rgb255(112, 112, 112);
}
// The flat grey picture that fills the code's place before the first code arrives and whenever one
// cannot be loaded.
ui::Image plainCodeImage() { return app::Utility::createImageWithColor(ui::Color::rgb255(206, 206, 206)); }

// The button keeps action for its whole life, and the screen holds the button, so action must
// capture the screen weakly.
std::shared_ptr<ui::Button> barButton(const char* normal, const char* lit, const std::string& id,
                                      std::function<void()> action) {
  const ui::Image image = ui::Image::fromBundle(normal, "png");
  auto button = ui::View::make<ui::Button>(ui::Rect(0, 0, image.size().width, image.size().height));
  button->setBackgroundImage(image.stretchable(7, 0), ui::ControlStateNormal);
  button->setBackgroundImage(ui::Image::fromBundle(lit, "png").stretchable(7, 0), ui::ControlStateHighlighted);
  button->setIdentifier(id);
  button->addAction(ui::ControlEventTouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  return button;
}

}  // namespace

// ---- The post.

std::string CommentPost::url(const std::string& text, const std::string& videoID, const std::string& code) {
  using app::UrlCoding;
  // Everything travels in the query string, so each value is encoded on its own; a "&" or "="
  // typed into the comment would otherwise break the parameters apart. The code goes out twice:
  // after the guest name as the user name, and alone as vCode.
  return app::AppSettings::url(
      app::AppSettings::userHost(),
      "/action/reviewCommit.jsp?comment_txt=" + UrlCoding::urlEncode(text) + "&movId=" + UrlCoding::urlEncode(videoID) +
          "&userName=" + UrlCoding::urlEncode(std::string(kGuestName) + code) + "&vCode=" + UrlCoding::urlEncode(code));
}

// Takes the words of the first alert call in the reply, without their closing mark: alert("谢谢。");
// gives "谢谢". The result is nullopt when there is no alert or it closes in neither of the two ways
// looked for, and it can be an empty string when only the mark stands between the quotes.
std::optional<std::string> CommentPost::message(std::string_view reply) {
  constexpr std::string_view kStart = "alert(\"";
  const size_t start = reply.find(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + kStart.size();
  size_t end = reply.find("。\");", from);
  // The exclamation mark is tried only if the full-stop ending occurs nowhere after the start.
  if (end == std::string_view::npos) end = reply.find("！\");", from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(reply.substr(from, end - from));
}

// Looks through the whole reply and not just the alert's words, so acceptance does not depend on
// message finding anything.
bool CommentPost::accepted(std::string_view reply) { return reply.find(kAcceptedWord) != std::string_view::npos; }

// Counts UTF-16 units, not bytes or characters: "a中😀" takes 1 + 3 + 4 bytes and counts 1 + 1 + 2 =
// 4. The counter, the length limit and the check of the code all use this count, so they agree
// with one another.
int CommentPost::length(std::string_view text) {
  int units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // A whole four-byte sequence is a code point beyond the basic plane: a pair of units.
    const bool astral = c >= 0xF0 && i + 3 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
                        (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80 &&
                        (static_cast<unsigned char>(text[i + 3]) & 0xC0) == 0x80;
    // A four-byte lead whose sequence is cut short counts as one unit, and the check against the
    // size keeps the look-ahead inside the text.
    units += astral ? 2 : 1;
  }
  return units;
}

// ---- The screen.

CommentWriteServices CommentWriteServices::standard() {
  CommentWriteServices s;
  s.isConnection = [] { return app::Utility::isConnection(); };
  s.netNotGood = [] {
    // Without an application delegate the message is dropped; the same holds for showMessage
    // below.
    if (auto d = app::AppDelegate::appDelegate()) d->netNotGood();
  };
  s.showMessage = [](const std::string& text) {
    if (auto d = app::AppDelegate::appDelegate())
      d->showCommentResultOnStatusBar(ui::Dictionary{{"commentResultKey", text}});
  };
  return s;
}

CommentWriteViewController::CommentWriteViewController() : services_(CommentWriteServices::standard()) {}

CommentWriteViewController::~CommentWriteViewController() {
  // An id of 0 means no request is running. The callbacks hold the screen weakly, so cancelling is
  // about ending the transfers, not about guarding the screen.
  if (sending_) ui::HttpClient::cancel(sending_);
  if (codeRequest_) ui::HttpClient::cancel(codeRequest_);
  for (ui::ObserverId id : observers_) ui::NotificationCenter::defaultCenter().removeObserver(id);
}

std::weak_ptr<CommentWriteViewController> CommentWriteViewController::weakSelf() {
  // Works only once a shared_ptr owns the screen, so not in the constructor or the destructor.
  return std::static_pointer_cast<CommentWriteViewController>(shared_from_this());
}

void CommentWriteViewController::loadView() {
  const ui::Rect b = ui::Screen::main().bounds();
  auto root = ui::View::make<ui::View>(b);
  root->setAutoresizingMask(ui::FlexibleSize);
  root->setIdentifier("commentWrite.view");
  // Made here and not in viewDidLoad, which relies on it being there when it sets the font,
  // colours and delegate.
  commentTextView = ui::View::make<ui::TextView>(ui::Rect(0, 0, b.width(), b.height()));
  commentTextView->setIdentifier("commentWrite.text");
  root->addSubview(commentTextView);
  setView(root);
}

void CommentWriteViewController::viewDidLoad() {
  app::BaseViewController::viewDidLoad();
  initLogo();
  const ui::Color background = uiColor(app::Palette::colorForViewBackground());
  view()->setBackgroundColor(background);
  addBackBarbuttonItem();
  addSendBarbuttonItem();

  auto self = std::static_pointer_cast<CommentWriteViewController>(shared_from_this());
  commentTextView->setTextColor(ui::Color::black());
  commentTextView->setFont(ui::Font::named("Helvetica-Bold", 15));
  commentTextView->setBackgroundColor(background);
  commentTextView->setReturnKeyType(ui::ReturnKeyType::Default);
  commentTextView->setKeyboardType(ui::KeyboardType::Default);
  commentTextView->setScrollEnabled(true);
  commentTextView->setAutoresizingMask(ui::FlexibleHeight);
  commentTextView->setAutocorrectionType(ui::TextAutocorrectionType::No);
  commentTextView->setText("");
  // The text view gets a weak pointer, so it does not keep its own screen alive. textViewDidChange
  // uses leftCharLabel without a null check, and that label is made further down, so nothing
  // between here and there should cause a text change.
  commentTextView->setDelegate(
      std::weak_ptr<ui::TextViewDelegate>(std::static_pointer_cast<ui::TextViewDelegate>(self)));

  // The bar starts at the bottom edge and fully transparent; the keyboard notifications lift it
  // and fade it in.
  codeBGView = ui::View::make<ui::View>(
      ui::Rect(0, view()->bounds().size.height - kBarHeight, view()->bounds().size.width, kBarHeight));
  codeBGView->setIdentifier("commentWrite.codeBar");
  codeBGView->setBackgroundColor(ui::Color::rgb255(236, 236, 236));
  codeBGView->setAlpha(0);
  view()->addSubview(codeBGView);

  codeTextField = ui::View::make<ui::TextField>(ui::Rect(10, 5, 75, 25));
  codeTextField->setIdentifier("commentWrite.code");
  codeTextField->setBackgroundColor(background);
  codeTextField->setBorderStyle(ui::TextBorderStyle::None);
  codeTextField->setPlaceholder("验证码");
  codeTextField->setFont(ui::Font::system(14));
  codeTextField->setTextAlignment(ui::TextAlignment::Center);
  codeTextField->setContentVerticalAlignment(ui::ContentVerticalAlignment::Center);
  codeTextField->setKeyboardType(ui::KeyboardType::NumberPad);
  codeBGView->addSubview(codeTextField);

  codeImageView = ui::View::make<ui::ImageView>(ui::Rect(95, 5, 65, 25));
  codeImageView->setIdentifier("commentWrite.codeImage");
  codeImageView->setImage(plainCodeImage());
  codeBGView->addSubview(codeImageView);

  auto weak = weakSelf();
  codeChangeBtn = ui::View::make<ui::Button>(ui::Rect(170, 5, 65, 25));
  codeChangeBtn->setIdentifier("commentWrite.codeChange");
  codeChangeBtn->setTitle("换一个", ui::ControlStateNormal);
  codeChangeBtn->setTitle("换一个", ui::ControlStateHighlighted);
  codeChangeBtn->setTitleColor(ui::Color::rgb255(63, 73, 87), ui::ControlStateNormal);
  codeChangeBtn->setTitleColor(ui::Color::gray(0.5, 1), ui::ControlStateHighlighted);
  codeChangeBtn->titleLabel()->setFont(ui::Font::system(14));
  codeChangeBtn->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto s = weak.lock()) s->showCode();
  });
  codeBGView->addSubview(codeChangeBtn);
  // Must follow the making of codeImageView, since the answer writes its picture there without a
  // check.
  showCode();

  leftCharLabel = ui::View::make<ui::Label>(ui::Rect(255, 5, 55, 25));
  leftCharLabel->setIdentifier("commentWrite.count");
  leftCharLabel->setBackgroundColor(ui::Color::clear());
  leftCharLabel->setTextColor(countColour(false));
  leftCharLabel->setFont(ui::Font::system(13));
  leftCharLabel->setTextAlignment(ui::TextAlignment::Right);
  leftCharLabel->setText("0/" + std::to_string(CommentPost::kMaxLength));
  codeBGView->addSubview(leftCharLabel);

  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeRight);
  swipe->addAction([weak](ui::GestureRecognizer&) {
    if (auto s = weak.lock()) s->backAction();
  });
  view()->addGestureRecognizer(swipe);

  ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
  // The observers get the screen as a weak owner and their blocks hold it weakly too. The
  // notification centre therefore does not keep the screen alive, and the ids gathered in
  // observers_ let the destructor take them out.
  std::weak_ptr<void> owner = self;
  observers_.push_back(center.addObserver(owner, ui::kKeyboardWillShowNotification, [weak](const ui::Notification&) {
    if (auto s = weak.lock()) s->keyboardWillShow();
  }));
  observers_.push_back(center.addObserver(owner, ui::kKeyboardWillHideNotification, [weak](const ui::Notification&) {
    if (auto s = weak.lock()) s->keyboardWillHide();
  }));
  observers_.push_back(
      center.addObserver(owner, ui::kKeyboardWillChangeFrameNotification, [weak](const ui::Notification& n) {
        if (auto s = weak.lock()) s->keyboardWillChange(n.userInfo);
      }));
}

void CommentWriteViewController::viewWillAppear(bool animated) {
  app::BaseViewController::viewWillAppear(animated);
  if (logoImageView) {
    // Loaded again on each appearance because viewWillDisappear empties the logo.
    logoImageView->setImage(ui::Image::fromBundle("comment-write-title", "png"));
    navigationItem().setTitleView(logoImageView);
  }
}

void CommentWriteViewController::viewWillDisappear(bool animated) {
  app::BaseViewController::viewWillDisappear(animated);
  if (logoImageView) logoImageView->setImage(ui::Image());
}

void CommentWriteViewController::viewDidAppear(bool animated) {
  app::BaseViewController::viewDidAppear(animated);
  // Taking the focus raises the keyboard, and its notifications in turn bring up the code bar.
  commentTextView->becomeFirstResponder();
}

void CommentWriteViewController::initLogo() {
  const ui::Image image = ui::Image::fromBundle("comment-write-title", "png");
  logoImageView = ui::View::make<ui::ImageView>(ui::Rect(0, 5, image.size().width / 2, image.size().height / 2));
  logoImageView->setImage(image);
  logoImageView->setIdentifier("commentWrite.navTitle");
  navigationItem().setTitleView(logoImageView);
}

void CommentWriteViewController::addBackBarbuttonItem() {
  auto weak = weakSelf();
  navigationItem().setLeftBarButtonItem(
      ui::BarButtonItem::withCustomView(barButton("cancelNormal", "cancelHit", "commentWrite.cancel", [weak] {
        if (auto s = weak.lock()) s->backAction();
      })));
}

void CommentWriteViewController::addSendBarbuttonItem() {
  auto weak = weakSelf();
  // Kept in a member because textViewDidChange later switches its picture and whether it takes
  // taps.
  sendButton = barButton("sendException", "sendHit", "commentWrite.send", [weak] {
    if (auto s = weak.lock()) s->sendAction();
  });
  // Nothing to send until something is typed.
  sendButton->setUserInteractionEnabled(false);
  navigationItem().setRightBarButtonItem(ui::BarButtonItem::withCustomView(sendButton));
}

void CommentWriteViewController::backAction() {
  // The cancel button, the swipe to the right and an accepted post all leave through here; without
  // a navigation stack nothing happens.
  if (auto* nav = navigationController()) nav->popViewController(true);
}

// ---- The code picture.

void CommentWriteViewController::showPlainCode() { codeImageView->setImage(plainCodeImage()); }

void CommentWriteViewController::showCode() {
  // A new request replaces the one still running. Were the older one left alone, its late answer
  // could put up a superseded code and clear codeRequest_ while the newer request is in flight.
  if (codeRequest_) ui::HttpClient::cancel(codeRequest_);
  ui::HttpRequest request;
  request.url = app::AppSettings::url(app::AppSettings::userHost(), "/action/verify.jsp");
  // The session cookie this reply sets stays in the shared store and goes with the post.
  request.useCookieStore = true;
  request.timeoutSeconds = app::AppSettings::feedTimeoutSeconds();
  auto weak = weakSelf();
  codeRequest_ = ui::HttpClient::send(std::move(request), [weak](const ui::HttpResponse& answer) {
    auto self = weak.lock();
    if (!self) return;
    self->codeRequest_ = 0;
    // checkComplete is given a copy because answer is const, and ok() is asked only after that
    // check.
    ui::HttpResponse reply = answer;
    app::FeedRequest::checkComplete(reply);
    const ui::Image image = reply.ok() ? ui::Image::fromData(reply.body) : ui::Image();
    // Image is empty both when the transfer failed and when the bytes were no picture, so one
    // branch handles the two cases and the log line tells them apart.
    if (!image) {
      port::Logf(port::kLogInfo, "Error downloading image: %s\n",
                 reply.ok() ? "not a picture" : (reply.errorText.empty() ? "no reply" : reply.errorText.c_str()));
      // Replaces the earlier code too, so a picture from a previous request does not stay on show.
      self->showPlainCode();
      return;
    }
    self->codeImageView->setImage(image);
  });
}

// ---- Typing.

void CommentWriteViewController::textViewDidChange(ui::TextView& v) {
  const int n = CommentPost::length(v.text());
  leftCharLabel->setText(std::to_string(n) + "/" + std::to_string(CommentPost::kMaxLength));
  leftCharLabel->setTextColor(countColour(n > CommentPost::kMaxLength));
  // A text over the limit leaves the button working: the counter turns red, and sendAction answers
  // the tap with the too-long message. Only an empty text disables it.
  sendButton->setUserInteractionEnabled(n >= 1);
  sendButton->setBackgroundImage(
      ui::Image::fromBundle(n >= 1 ? "sendNormal" : "sendException", "png").stretchable(7, 0), ui::ControlStateNormal);
}

// ---- The code bar and the keyboard.

void CommentWriteViewController::keyboardWillChange(const ui::Value& userInfo) {
  // Only the keyboard's final height is used. In a view 480 points high with a keyboard of 216,
  // the bar's lower edge lies at 480 - 216 = 264, right on top of the keyboard.
  const ui::Rect end = ui::Keyboard::rectFromValue(userInfo[ui::kKeyboardFrameEndKey]);
  const ui::Rect b = view()->bounds();
  codeBGView->setFrame(ui::Rect(0, b.size.height - end.size.height - kBarHeight, b.size.width, kBarHeight));
}

void CommentWriteViewController::keyboardWillShow() {
  // The animation holds the bar and not the screen, so it does not lengthen the screen's life.
  auto bar = codeBGView;
  ui::View::animate(kBarFadeSeconds, [bar] { bar->setAlpha(1); });
}

void CommentWriteViewController::keyboardWillHide() {
  auto bar = codeBGView;
  // Starts the fade from fully visible, even if the keyboard goes while the bar is still fading
  // in.
  bar->setAlpha(1);
  ui::View::animate(kBarFadeSeconds, [bar] { bar->setAlpha(0); });
}

// ---- Sending.

void CommentWriteViewController::sendAction() {
  if (sending_) return;  // one post at a time; the text and code stay as they are meanwhile
  // The checks run in a fixed order and the first that fails ends the call with its own message:
  // connection, empty text, text too long, length of the code.
  if (!services_.isConnection()) return services_.netNotGood();
  const std::string text = commentTextView->text();
  const std::string code = codeTextField->text();
  const int n = CommentPost::length(text);
  if (n == 0) return services_.showMessage(app::AppDelegate::kSubmitWriteNoText);
  if (n > CommentPost::kMaxLength) return services_.showMessage(app::AppDelegate::kSubmitTooMuchText);
  // Only the length is checked here; whether the code matches the picture is for the host to say
  // in its reply.
  if (CommentPost::length(code) != CommentPost::kCodeLength)
    return services_.showMessage(app::AppDelegate::kSubmitWrongCodeText);

  ui::HttpRequest request;
  request.method = "POST";
  request.url = CommentPost::url(text, videoID, code);
  request.headers.emplace_back("Content-Type", "text/xml");
  // Sends the cookie that came with the code picture; without it the host could not tell which
  // picture this code answers.
  request.useCookieStore = true;
  auto weak = weakSelf();
  // The non-zero id blocks further sends until postAnswered clears it.
  sending_ = ui::HttpClient::send(std::move(request), [weak](const ui::HttpResponse& reply) {
    if (auto self = weak.lock()) self->postAnswered(reply);
  });
}

void CommentWriteViewController::postAnswered(const ui::HttpResponse& answer) {
  // Cleared before any return, because a failed post would otherwise leave sendAction refusing
  // every later try.
  sending_ = 0;
  ui::HttpResponse reply = answer;
  app::FeedRequest::checkComplete(reply);
  if (!reply.ok()) {
    port::Logf(port::kLogInfo, "Error posting comment: %d\n", app::FeedRequest::failureCode(reply));
    return services_.showMessage(app::AppDelegate::kSubmitFailureText);
  }
  const std::string body = reply.text();
  const bool accepted = CommentPost::accepted(body);
  const std::optional<std::string> message = CommentPost::message(body);
  // The host's own words come first. Without them, or when they are empty, one of the two standard
  // texts is chosen by whether the comment was accepted.
  if (message && !message->empty()) services_.showMessage(*message);
  else services_.showMessage(accepted ? app::AppDelegate::kSubmitSuccText : app::AppDelegate::kSubmitFailureText);
  // After a refusal the screen stays open with text and code as typed, so the user can correct
  // them and send again.
  if (!accepted) return;
  // The event names the programme only: neither the comment nor the code leaves for the
  // statistics.
  app::UsageStats::mobLogEvent("WriteComment", videoID);
  auto weak = weakSelf();
  // The pop waits for a later turn of the run loop, so the screen is not taken down while its own
  // reply is still being handled. The weak pointer covers a screen that has gone by then.
  ui::RunLoop::post([weak] {
    if (auto s = weak.lock()) s->backAction();
  });
}

}  // namespace screens
