/*
 * Builds a plain page from two centred labels and fills the tab names that cannot yet make a
 * screen. registerAll gives each such name a factory; the factory passes the tab's label and bar
 * choice to the constructor, loadView builds the labels, and viewWillAppear hands the bar choice
 * to the application object at each appearance. Real screens have to be registered before
 * registerAll runs to be found by its test.
 */
#include "PlaceholderScreen.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/UsageStats.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "ui/view/Font.h"
#include "ui/view/Label.h"
#include "ui/view/Screen.h"

namespace vexo {

PlaceholderScreen::PlaceholderScreen(std::string name, bool hidesTabBar)
    : name_(std::move(name)), hidesTabBar_(hidesTabBar) {
  // Reads the member, because the parameter was already moved from in the initialiser list.
  navigationItem().setTitle(name_);
}

void PlaceholderScreen::loadView() {
  const ui::Rect b = ui::Screen::main().bounds();
  auto root = ui::View::make<ui::View>(b);
  root->setAutoresizingMask(ui::FlexibleSize);
  root->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
  auto title = ui::View::make<ui::Label>(ui::Rect(0, 150, b.width(), 30));
  title->setText(name_);
  title->setFont(ui::Font::boldSystem(22));
  title->setTextAlignment(ui::TextAlignment::Center);
  title->setTextColor(app::ViewHelpers::uiColor(app::Palette::colorForCellLabelTitle()));
  title->setBackgroundColor(ui::Color::clear());
  title->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleBottomMargin);
  auto note = ui::View::make<ui::Label>(ui::Rect(0, 186, b.width(), 20));
  note->setText("页面即将上线");
  note->setFont(ui::Font::system(14));
  note->setTextAlignment(ui::TextAlignment::Center);
  note->setTextColor(app::ViewHelpers::uiColor(app::Palette::colorForHistoryCellDetailLabel()));
  note->setBackgroundColor(ui::Color::clear());
  note->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleBottomMargin);
  root->addSubview(title);
  root->addSubview(note);
  setView(root);
}

void PlaceholderScreen::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // Sent at each appearance, not once, since another tab may have set the bar differently
  // meanwhile.
  if (auto d = app::AppDelegate::appDelegate()) d->hideTabBar(hidesTabBar_);
}

void PlaceholderScreen::registerAll() {
  for (int i = 0; i < app::AppDelegate::kTabCount; ++i) {
    const char* name = app::AppDelegate::kTabs[i].controller;
    // The test builds a whole controller and drops it, so a screen's constructor runs here once.
    if (ui::ViewController::instantiate(name)) continue;
    const std::string label = app::UsageStats::whichTab(i);
    const bool hides = i == 0;  // the hot tab's list runs under the bar
    // Captured by value, as the factory outlives this pass of the loop.
    ui::ViewController::registerFactory(name,
                                        [label, hides] { return std::make_shared<PlaceholderScreen>(label, hides); });
  }
}

}  // namespace vexo
