/*
 * Ties each settings page's kName to a factory that makes a fresh controller with
 * std::make_shared, so a page can be created from its name by code that doesn't include its class.
 */
#include "screens/settings/SettingsScreens.h"

#include "screens/settings/AboutTableViewController.h"
#include "screens/settings/AdviceViewController.h"
#include "screens/settings/MoreTableViewController.h"
#include "screens/settings/PromptSettingsPages.h"

using namespace screens::settings;

namespace screens {

// No controller is built here: each lambda runs only when its factory is invoked, and it captures
// nothing, so it can outlive this call. A screen's name has to be registered before it is
// requested.
void registerSettingsScreens() {
  ui::ViewController::registerFactory(MoreTableViewController::kName,
                                      [] { return std::make_shared<MoreTableViewController>(); });
  ui::ViewController::registerFactory(AdviceViewController::kName,
                                      [] { return std::make_shared<AdviceViewController>(); });
  ui::ViewController::registerFactory(AboutTableViewController::kName,
                                      [] { return std::make_shared<AboutTableViewController>(); });
  ui::ViewController::registerFactory(NoAutoLockViewController::kName,
                                      [] { return std::make_shared<NoAutoLockViewController>(); });
  ui::ViewController::registerFactory(InfoCueViewController::kName,
                                      [] { return std::make_shared<InfoCueViewController>(); });
  ui::ViewController::registerFactory(ShakeConfigTableViewController::kName,
                                      [] { return std::make_shared<ShakeConfigTableViewController>(); });
}

}  // namespace screens
