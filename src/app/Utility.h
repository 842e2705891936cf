// Utility: the one toolbox name every screen calls (Utility::sandboxPath(), Utility::speedFix(),
// Utility::timeVideoPlay() ...). It adds nothing of its own: each group of class methods lives in
// its own unit and is reached through this name.
#pragma once

#include "app/AppFolders.h"
#include "app/DiskSpace.h"
#include "app/FeedRequest.h"
#include "app/FeedSplitters.h"
#include "app/NetworkStatus.h"
#include "app/Palette.h"
#include "app/PushToken.h"
#include "app/RecordQueries.h"
#include "app/StatusBarToast.h"
#include "app/TabBadge.h"
#include "app/TempCleanup.h"
#include "app/TextFormats.h"
#include "app/UsageStats.h"
#include "app/Validators.h"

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
                public UsageStats,
                public Validators {
 public:
  Utility() = delete;
  // Clashing names are resolved here.
  using StatusBarToast::setPresenter;
  using TabBadge::setPresenter;
};

}  // namespace app
