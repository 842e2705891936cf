// The comment writer: a guest's comment on one programme with the verification code of the
// picture fetched from the user host (its cookie goes with the post), at most 144 characters,
// posted without holding the main thread; the service's answer shows as a status-bar message
// and the writer closes when the comment went to review.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/BaseViewController.h"
#include "ui/HttpClient.h"
#include "ui/NotificationCenter.h"
#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/TextField.h"
#include "ui/view/TextView.h"

namespace screens {

struct CommentPost {
  static constexpr int kMaxLength = 144;  // UTF-16 units, as the service counts
  static constexpr int kCodeLength = 4;
  static constexpr const char* kGuestName = "维索影视iPhone客户端游客";
  static constexpr const char* kAcceptedWord = "审核";

  // The post's URL on the user host; every value percent-encoded.
  static std::string url(const std::string& text, const std::string& videoID, const std::string& code);
  // The message of the service's answer: the text after `alert("` up to `。");`, or else up to
  // `！");`; nullopt when the answer has no such message.
  static std::optional<std::string> message(std::string_view reply);
  static bool accepted(std::string_view reply);
  // The text's length in UTF-16 units.
  static int length(std::string_view text);
};

// What the writer asks of the rest of the client; tests put their own in.
struct CommentWriteServices {
  std::function<bool()> isConnection;
  std::function<void()> netNotGood;
  // A status-bar message.
  std::function<void(const std::string&)> showMessage;
  static CommentWriteServices standard();
};

class CommentWriteViewController : public app::BaseViewController, public ui::TextViewDelegate {
 public:
  static constexpr const char* kScreenName = "CommentWriteViewController";
  static constexpr double kBarHeight = 35;

  CommentWriteViewController();
  ~CommentWriteViewController() override;

  void setServices(CommentWriteServices services) { services_ = std::move(services); }

  std::string videoID;  // set by the opener

  std::shared_ptr<ui::TextView> commentTextView;
  std::shared_ptr<ui::View> codeBGView;
  std::shared_ptr<ui::TextField> codeTextField;
  std::shared_ptr<ui::ImageView> codeImageView;
  std::shared_ptr<ui::Button> codeChangeBtn;
  std::shared_ptr<ui::Label> leftCharLabel;
  std::shared_ptr<ui::Button> sendButton;
  std::shared_ptr<ui::ImageView> logoImageView;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidAppear(bool animated) override;

  void initLogo();
  void addBackBarbuttonItem();
  void addSendBarbuttonItem();
  void showCode();
  void sendAction();
  void backAction();
  void textViewDidChange(ui::TextView&) override;

  bool isSending() const { return sending_ != 0; }
  bool isFetchingCode() const { return codeRequest_ != 0; }

 private:
  void keyboardWillShow();
  void keyboardWillHide();
  void keyboardWillChange(const ui::Value& userInfo);
  void postAnswered(const ui::HttpResponse& reply);
  void showPlainCode();
  std::weak_ptr<CommentWriteViewController> weakSelf();

  CommentWriteServices services_;
  uint64_t sending_ = 0;
  uint64_t codeRequest_ = 0;
  std::vector<ui::ObserverId> observers_;
};

}  // namespace screens
