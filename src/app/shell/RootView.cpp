/*
 * Hands the request to AppDelegate's own static accessor and stores nothing.
 */
#include "app/shell/RootView.h"

#include "app/shell/AppDelegate.h"

namespace app {

std::shared_ptr<AppDelegate> RootView::appDelegate() { return AppDelegate::appDelegate(); }

}  // namespace app
