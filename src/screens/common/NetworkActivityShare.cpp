/*
 * Counts the shares that are on and touches the spinner only when that count leaves zero or
 * returns to it.
 */
#include "screens/common/NetworkActivityShare.h"

#include "ui/view/Application.h"

namespace screens {

namespace {
int gSharesOn = 0;
}

void NetworkActivityShare::begin() {
  // Repeated calls count once, keeping the total balanced.
  if (on_) return;
  on_ = true;
  if (gSharesOn++ == 0) ui::Application::shared().setNetworkActivityIndicatorVisible(true);
}

void NetworkActivityShare::end() {
  if (!on_) return;
  on_ = false;
  if (--gSharesOn == 0) ui::Application::shared().setNetworkActivityIndicatorVisible(false);
}

int NetworkActivityShare::sharesOn() { return gSharesOn; }

}  // namespace screens
