// The feedback form: a suggestion with an optional phone number, QQ number and e-mail address,
// checked, then posted to the feedback service without holding the main thread; the outcome
// shows as a status-bar message and the page closes 1.0 s after an accepted suggestion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/view/ScrollView.h"
#include "ui/view/TextField.h"
#include "ui/view/TextView.h"
#include "ui/view/ViewController.h"

namespace screens::settings {

class AdviceViewController : public ui::ViewController, public ui::TextViewDelegate, public ui::TextFieldDelegate {
 public:
  static constexpr const char* kName = "AdviceViewController";
  static constexpr const char* kPlaceholder = "您的意见和建议是我们不断提高的动力。";
  static constexpr const char* kFieldPlaceholder = "    可空缺";
  static constexpr double kFieldEditingOffset = 150;
  static constexpr double kCloseDelaySeconds = 1.0;

  AdviceViewController();
  ~AdviceViewController() override;

  const std::string& naviTitle() const { return naviTitle_; }
  void setNaviTitle(std::string title) { naviTitle_ = std::move(title); }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The submit button: validation, then the request.
  void infosumbit();
  // The five checks of the form (contacts valid or empty, a suggestion written).
  bool validate() const;
  // Ends editing of the four inputs and scrolls the form back to the top.
  void resignTextResponder();
  void backAction();
  bool isSending() const { return sending_ != 0; }

  const std::shared_ptr<ui::ScrollView>& adviceScrollView() const { return scroll_; }
  const std::shared_ptr<ui::TextView>& adviceContentTextView() const { return content_; }
  const std::shared_ptr<ui::TextField>& tpContentTextField() const { return tp_; }
  const std::shared_ptr<ui::TextField>& qqContentTextField() const { return qq_; }
  const std::shared_ptr<ui::TextField>& emContentTextField() const { return em_; }

  bool textViewShouldBeginEditing(ui::TextView&) override;
  void textViewDidChange(ui::TextView&) override;
  void textViewDidEndEditing(ui::TextView&) override;
  bool textFieldShouldBeginEditing(ui::TextField&) override;
  bool textFieldShouldChangeCharacters(ui::TextField&, size_t, size_t, const std::string&) override;
  bool textFieldShouldReturn(ui::TextField&) override;

 private:
  std::shared_ptr<ui::TextField> makeRow(double y, const std::string& title, int tag, const std::string& id);
  std::string advice() const;

  std::string naviTitle_;
  std::shared_ptr<ui::ScrollView> scroll_;
  std::shared_ptr<ui::TextView> content_;
  std::shared_ptr<ui::TextField> tp_, qq_, em_;
  uint64_t sending_ = 0;
};

}  // namespace screens::settings
