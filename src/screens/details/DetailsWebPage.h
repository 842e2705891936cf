// The screen the details screen pushes for a play link of another site.
#pragma once

#include <memory>
#include <string>

#include "ui/view/ViewController.h"

namespace screens {

std::shared_ptr<ui::ViewController> makeDetailsWebPage(const std::string& url);

}  // namespace screens
