// The buttons of alerts and action sheets: a glossy rounded pill in one of their looks.
#pragma once

#include "ui/view/Button.h"

namespace ui {

enum class ModalButtonLook { Alert, AlertCancel, Sheet, SheetCancel, SheetDestructive };

std::shared_ptr<Button> makeModalButton(const std::string& title, ModalButtonLook look);

}  // namespace ui
