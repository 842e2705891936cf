// The settings tab's screens under their names: the tab itself (the "more" tab's root) and the
// pages it opens.
#pragma once

namespace screens {

// Registers the factories with ui::ViewController::registerFactory.
void registerSettingsScreens();

}  // namespace screens
