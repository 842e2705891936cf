// The default application object of the players.
#include "player/IPlayerAppDelegate.h"

#include <atomic>

namespace {
std::atomic<IPlayerAppDelegate*> g_pPlayerAppDelegate{nullptr};
}

void SetPlayerAppDelegate(IPlayerAppDelegate* app) { g_pPlayerAppDelegate.store(app); }

IPlayerAppDelegate* GetPlayerAppDelegate() { return g_pPlayerAppDelegate.load(); }
