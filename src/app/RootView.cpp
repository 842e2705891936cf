/*
 * Forwards the application object lookup to ViewHelpers and adds nothing else.
 */
#include "app/RootView.h"

#include "app/ViewHelpers.h"

namespace app {

std::shared_ptr<AppDelegate> RootView::appDelegate() { return ViewHelpers::appDelegate(); }

}  // namespace app
