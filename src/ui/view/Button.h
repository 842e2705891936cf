// Buttons: per-state titles, title colours, images and background images (stretchable ones
// stretch), an image and a title laid out side by side within the content and edge insets,
// the pressed look, and the rounded-rect system style.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ui/view/Control.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"

namespace ui {

enum class ButtonType { Custom, RoundedRect };

class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::Custom);
  explicit Button(const Rect& frame, ButtonType type = ButtonType::Custom);

  ButtonType buttonType() const { return type_; }

  // Values by state; a state without its own value falls back to selected, then
  // highlighted (when part of the state), then normal.
  void setTitle(const std::string& title, unsigned state = ControlStateNormal);
  std::string title(unsigned state = ControlStateNormal) const;
  void setTitleColor(const Color& color, unsigned state = ControlStateNormal);
  Color titleColor(unsigned state = ControlStateNormal) const;
  void setTitleShadowColor(const Color& color, unsigned state = ControlStateNormal);
  Color titleShadowColor(unsigned state = ControlStateNormal) const;
  void setImage(const Image& image, unsigned state = ControlStateNormal);
  Image image(unsigned state = ControlStateNormal) const;
  void setBackgroundImage(const Image& image, unsigned state = ControlStateNormal);
  Image backgroundImage(unsigned state = ControlStateNormal) const;

  std::string currentTitle() const { return title(state()); }
  Color currentTitleColor() const { return titleColor(state()); }
  Image currentImage() const { return image(state()); }
  Image currentBackgroundImage() const { return backgroundImage(state()); }

  // The title label (its font and line-break mode are the button's to set) and image view.
  const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

  EdgeInsets contentEdgeInsets() const { return contentInsets_; }
  void setContentEdgeInsets(const EdgeInsets& e);
  EdgeInsets titleEdgeInsets() const { return titleInsets_; }
  void setTitleEdgeInsets(const EdgeInsets& e);
  EdgeInsets imageEdgeInsets() const { return imageInsets_; }
  void setImageEdgeInsets(const EdgeInsets& e);

  // Pressed and disabled pictures without their own state value are darkened or faded.
  bool adjustsImageWhenHighlighted() const { return adjustsHighlighted_; }
  void setAdjustsImageWhenHighlighted(bool on) { adjustsHighlighted_ = on; }
  bool adjustsImageWhenDisabled() const { return adjustsDisabled_; }
  void setAdjustsImageWhenDisabled(bool on) { adjustsDisabled_ = on; }

  void setHighlighted(bool highlighted) override;
  void setSelected(bool selected) override;
  void setEnabled(bool enabled) override;

  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override;
  void draw(DrawingContext& context, const Rect& rect) override;
  std::string describe() const override;

 private:
  template <class T>
  static T lookup(const std::map<unsigned, T>& m, unsigned state, const T& fallback);
  void setup();
  void refresh();
  bool useDarkened(const std::map<unsigned, Image>& m) const;

  ButtonType type_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, Color> shadowColors_;
  std::map<unsigned, Image> images_;
  std::map<unsigned, Image> backgrounds_;
  EdgeInsets contentInsets_, titleInsets_, imageInsets_;
  bool adjustsHighlighted_ = true;
  bool adjustsDisabled_ = true;
  std::shared_ptr<Label> titleLabel_;
  std::shared_ptr<ImageView> imageView_;
};

}  // namespace ui
