#include "screens/account/AccountForm.h"

#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "ui/view/Font.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/Image.h"

namespace screens {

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
