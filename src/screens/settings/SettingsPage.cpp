/*
 * Draws the shared settings cell and runs the shared table page. Changes of kind, highlight and
 * reuse all end in the cell's applyLook, which rebuilds the background from the current kind and
 * highlight. The page sets its title picture and table colours on load and, if pushed, adds a back
 * button and a swipe that both end in backAction. The title picture is taken down when the page
 * disappears and put up again when it appears, so a derived page that overrides these hooks has to
 * call the base versions.
 */
#include "screens/settings/SettingsPage.h"

#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "ui/Value.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/NavigationController.h"

namespace screens::settings {

// ---- Cell ------------------------------------------------------------------------------------

MoreTableCell::MoreTableCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
  // The built-in selection look is turned off because applyLook draws the hit band through the
  // background view.
  setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  applyLook();
}

// Kinds 2 and 3 leave the accessory untouched because the page supplies it. Kinds 0 and 1 replace
// whatever is there, so a page must set its own accessory after choosing one of them.
void MoreTableCell::setKind(int kind) {
  kind_ = kind;
  if (kind_ == 1) {
    auto arrow = ui::View::make<ui::ImageView>(ui::Rect(0, 0, 10, 15));
    arrow->setImage(ui::Image::named("indictorBG"));
    setAccessoryView(arrow);
  } else if (kind_ == 0) {
    setAccessoryView(nullptr);
  }
  applyLook();
}

void MoreTableCell::setHighlighted(bool highlighted, bool animated) {
  // The base call comes first because applyLook reads isHighlighted().
  ui::TableViewCell::setHighlighted(highlighted, animated);
  applyLook();
}

void MoreTableCell::prepareForReuse() {
  ui::TableViewCell::prepareForReuse();
  setAccessoryView(nullptr);
  // Back to the plain kind, so a row that does not call setKind does not inherit the last row's
  // arrow or switch behaviour.
  kind_ = 0;
  applyLook();
}

// Chooses the background and the arrow picture from the kind and the highlight. A highlighted cell
// of kind 3 gets the hit band, while one of kind 2 keeps the plain colour.
void MoreTableCell::applyLook() {
  const bool hit = isHighlighted() && kind_ != 2;
  auto bg = ui::View::make<ui::View>();
  bg->setBackgroundColor(hit ? ui::Color::patternImage(ui::Image::named("infoListCellHitBG")) : look::rowBackground());
  setBackgroundView(bg);
  // The cast yields null when the accessory is absent or is not a picture, and then there is no
  // arrow to swap.
  if (kind_ == 1)
    if (auto arrow = std::dynamic_pointer_cast<ui::ImageView>(accessoryView()))
      arrow->setImage(ui::Image::named(isHighlighted() ? "indictorSelectBG" : "indictorBG"));
}

// ---- Look ------------------------------------------------------------------------------------

namespace look {

ui::Color rowText() { return ui::Color::rgb255(87, 87, 87); }
ui::Color rowBackground() { return ui::Color::rgb255(247, 247, 247); }
ui::Color separator() { return ui::Color::rgb255(220, 220, 220); }
ui::Color switchOnTint() { return ui::Color::rgb255(0, 183, 4); }
ui::Font rowFont() { return ui::Font::named("Helvetica-Bold", 14); }

std::shared_ptr<ui::Switch> makeSwitch(bool on, const std::string& identifier) {
  auto s = ui::View::make<ui::Switch>();
  s->setOnTintColor(switchOnTint());
  // The state is set before the switch is handed out, so a handler the caller adds later does not
  // take part in this first setting.
  s->setOn(on, false);
  s->setIdentifier(identifier);
  return s;
}

std::shared_ptr<ui::Button> makeRadio(bool selected) {
  auto b = ui::View::make<ui::Button>(ui::Rect(0, 0, 25, 25));
  b->setImage(ui::Image::named("radioNormal"), ui::ControlStateNormal);
  b->setImage(ui::Image::named("radioSelect"), ui::ControlStateSelected);
  b->setSelected(selected);
  // Lets the touch go to the row, so the choice is handled in the page's didSelectRow and not by
  // the button.
  b->setUserInteractionEnabled(false);
  return b;
}

// The title starts at 5 and is 22 high, ending at 27, which leaves 5 free below it in the 32 point
// header.
ui::ViewPtr sectionHeader(const std::string& title, const ui::Color& color, double fontSize) {
  auto v = ui::View::make<ui::View>(ui::Rect(0, 0, 320, 32));
  v->setBackgroundColor(ui::Color::clear());
  auto label = ui::View::make<ui::Label>(ui::Rect(15, 5, 200, 22));
  label->setText(title);
  label->setTextColor(color);
  label->setBackgroundColor(ui::Color::clear());
  label->setFont(ui::Font::named("Helvetica-Bold", fontSize));
  v->addSubview(label);
  return v;
}

// "1" reads on and "0" reads off; an absent value becomes 0 in intValue and so also reads off.
bool isOn(const std::optional<std::string>& stored) { return intValue(stored) != 0; }
int intValue(const std::optional<std::string>& stored) { return stored ? ui::Value(*stored).intValue() : 0; }

}  // namespace look

// ---- Page ------------------------------------------------------------------------------------

namespace {

// The page's swipe back goes along with the table's own swipe (the table's rows cannot be
// deleted, so that one does nothing here).
class AlongsideTable : public ui::GestureRecognizerDelegate {
 public:
  bool gestureShouldRecognizeSimultaneously(ui::GestureRecognizer&, ui::GestureRecognizer&) override { return true; }
};

}  // namespace

// The button takes the size of the normal picture, or 50 x 30 when that picture cannot be loaded.
// The action is called unchecked, so it must not be empty.
std::shared_ptr<ui::BarButtonItem> backBarButtonItem(std::function<void()> action) {
  const ui::Image normal = ui::Image::named("back");
  auto button =
      ui::View::make<ui::Button>(ui::Rect(0, 0, normal ? normal.size().width : 50, normal ? normal.size().height : 30));
  button->setBackgroundImage(normal.stretchable(7, 0), ui::ControlStateNormal);
  button->setBackgroundImage(ui::Image::named("backLight").stretchable(7, 0), ui::ControlStateHighlighted);
  button->setIdentifier("settings.back");
  button->addAction(ui::ControlEventTouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  return ui::BarButtonItem::withCustomView(button);
}

SettingsTablePage::SettingsTablePage(std::string titleImage, bool pushed)
    : ui::TableViewController(ui::TableView::Style::Grouped), titleImage_(std::move(titleImage)), pushed_(pushed) {}

void SettingsTablePage::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  initLogo();
  const auto& table = tableView();
  table->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
  table->setBackgroundView(nullptr);
  table->setSeparatorStyle(ui::TableViewSeparatorStyle::None);
  table->setSeparatorColor(look::separator());
  // A page that is not pushed has nothing to go back to, so it gets neither the button nor the
  // swipe.
  if (!pushed_) return;
  // The button and the gesture belong to the page, so their actions hold it weakly; a strong
  // pointer would form a cycle and keep the page from being freed.
  std::weak_ptr<SettingsTablePage> weak = std::static_pointer_cast<SettingsTablePage>(shared_from_this());
  navigationItem().setLeftBarButtonItem(backBarButtonItem([weak] {
    if (auto self = weak.lock()) self->backAction();
  }));
  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeRight);
  // The delegate has no state, so one object serves all pages and stays alive whichever page goes
  // away.
  static const auto alongside = std::make_shared<AlongsideTable>();
  swipe->setDelegate(alongside);
  swipe->addAction([weak](ui::GestureRecognizer&) {
    if (auto self = weak.lock()) self->backAction();
  });
  view()->addGestureRecognizer(swipe);
}

// Builds a fresh title view at half the picture's pixel size, so a 200 x 60 picture shows as 100 x
// 30. A picture that fails to load gives an empty 0 x 0 view.
void SettingsTablePage::initLogo() {
  const ui::Image image = ui::Image::named(titleImage_);
  auto logo = ui::View::make<ui::ImageView>(
      ui::Rect(0, 5, image ? image.size().width / 2 : 0, image ? image.size().height / 2 : 0));
  logo->setImage(image);
  logo->setIdentifier("settings.title");
  navigationItem().setTitleView(logo);
}

void SettingsTablePage::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  // Needed on a return to the page, because viewWillDisappear removed the title view.
  initLogo();
}

void SettingsTablePage::viewWillDisappear(bool animated) {
  ui::TableViewController::viewWillDisappear(animated);
  navigationItem().setTitleView(nullptr);
}

void SettingsTablePage::backAction() {
  // Does nothing when the page is not inside a navigation controller.
  if (auto nav = navigationController()) nav->popViewController(true);
}

}  // namespace screens::settings
