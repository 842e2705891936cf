/*
 * Draws the rounded gradient buttons of alerts and action sheets. The look is fixed when the
 * button is made: it sets the title's colour and font once, and picks the gradient again at each
 * draw. Callers get a plain Button and never see the subclass.
 */
#include "ui/view/private/ModalButton.h"

namespace ui {

namespace {

class ModalButton : public Button {
 public:
  // Only the plain Sheet look has a light face, so it alone gets a black title; alert titles are
  // 16 high, sheet titles 18.
  explicit ModalButton(ModalButtonLook look) : look_(look) {
    const bool dark = look == ModalButtonLook::Alert || look == ModalButtonLook::AlertCancel ||
                      look == ModalButtonLook::SheetCancel || look == ModalButtonLook::SheetDestructive;
    setTitleColor(dark ? Color::white() : Color::black());
    titleLabel()->setFont(
        Font::boldSystem(look == ModalButtonLook::Alert || look == ModalButtonLook::AlertCancel ? 16 : 18));
  }

  void draw(DrawingContext& c, const Rect& rect) override {
    Color top, bottom;
    switch (look_) {
      case ModalButtonLook::Alert:
        top = Color::gray(1, 0.35);
        bottom = Color::gray(1, 0.12);
        break;
      case ModalButtonLook::AlertCancel:
        top = Color::gray(1, 0.2);
        bottom = Color::gray(0, 0.1);
        break;
      case ModalButtonLook::Sheet:
        top = Color::white();
        bottom = Color::gray(0.86);
        break;
      case ModalButtonLook::SheetCancel:
        top = Color::gray(0.35);
        bottom = Color::gray(0.12);
        break;
      case ModalButtonLook::SheetDestructive:
        top = Color::rgb255(240, 80, 80);
        bottom = Color::rgb255(190, 20, 20);
        break;
    }
    // The highlight replaces both colours, so every look turns the same blue while pressed.
    if (isHighlighted()) {
      top = Color::rgb255(90, 140, 250);
      bottom = Color::rgb255(20, 70, 210);
    }
    // The half-point inset keeps the one-point border inside the rect: a stroke centred on 0.5
    // covers 0 to 1.
    const Rect r = rect.insetBy(0.5, 0.5);
    c.beginPath();
    c.addRoundedRect(r, 6);
    c.save();
    c.clip();
    c.drawLinearGradient({{0, top}, {1, bottom}}, {0, r.y()}, {0, r.maxY()}, true, true);
    // The clip is undone before stroking, or it would cut off the outer half of the border.
    c.restore();
    c.beginPath();
    c.addRoundedRect(r, 6);
    c.setStrokeColor(Color::gray(0, 0.45));
    c.setLineWidth(1);
    c.strokePath();
  }

 private:
  ModalButtonLook look_;
};

}  // namespace

std::shared_ptr<Button> makeModalButton(const std::string& title, ModalButtonLook look) {
  auto b = std::make_shared<ModalButton>(look);
  b->setTitle(title);
  return b;
}

}  // namespace ui
