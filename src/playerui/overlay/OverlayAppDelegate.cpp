#include "playerui/overlay/OverlayAppDelegate.h"

namespace playerui {
namespace {
IOverlayAppDelegate* gOverlayApp = nullptr;  // main thread only
}  // namespace

void SetOverlayAppDelegate(IOverlayAppDelegate* app) { gOverlayApp = app; }
IOverlayAppDelegate* GetOverlayAppDelegate() { return gOverlayApp; }

}  // namespace playerui
