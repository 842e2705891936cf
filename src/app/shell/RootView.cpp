#include "app/shell/RootView.h"

#include "app/toolbox/ViewHelpers.h"

namespace app {

std::shared_ptr<AppDelegate> RootView::appDelegate() { return ViewHelpers::appDelegate(); }

}  // namespace app
