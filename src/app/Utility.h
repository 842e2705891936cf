// Utility: the one toolbox name every screen calls (Utility::sandboxPath(), Utility::speedFix(),
// Utility::timeVideoPlay() ...). It adds nothing of its own: each group of class methods lives in
// its own unit and is reached through this name. It sits at the top of the application core,
// above the folders whose groups it gathers (the toolbox, data, feeds and the shell's helpers);
// a screen that needs the application object asks AppDelegate::appDelegate().
#pragma once

#include "app/data/AppFolders.h"
#include "app/data/DiskSpace.h"
#include "app/data/RecordQueries.h"
#include "app/data/TempCleanup.h"
#include "app/feeds/FeedRequest.h"
#include "app/feeds/FeedSplitters.h"
#include "app/shell/NetworkStatus.h"
#include "app/shell/PushToken.h"
#include "app/shell/StatusBarToast.h"
#include "app/shell/TabBadge.h"
#include "app/shell/UsageStats.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/TextFormats.h"
#include "app/toolbox/UrlCoding.h"
#include "app/toolbox/Validators.h"
#include "app/toolbox/ViewHelpers.h"

namespace app {

class Utility : public AppFolders,
                public DiskSpace,
                public FeedRequest,
                public FeedSplitters,
                public NetworkStatus,
                public Palette,
                public PushToken,
                public RecordQueries,
                public StatusBarToast,
                public TabBadge,
                public TempCleanup,
                public TextFormats,
                public UrlCoding,
                public UsageStats,
                public Validators,
                public ViewHelpers {
 public:
  Utility() = delete;
  // Clashing names are resolved here.
  using StatusBarToast::setPresenter;
  using TabBadge::setPresenter;
};

}  // namespace app
