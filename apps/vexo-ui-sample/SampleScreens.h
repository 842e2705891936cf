// The sample client's screens: a list of episodes in a navigation stack, the episode page it
// pushes (with the mobile-network alert before playing), a settings list with switches, and
// the five-tab shell around them.
#pragma once

#include <memory>

#include "ui/view/TabBarController.h"

namespace sample {

// The shell with its five tabs, each a navigation controller.
std::shared_ptr<ui::TabBarController> makeShell();

}  // namespace sample
