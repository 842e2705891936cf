// The application's engine services.
#include "media/EngineServiceSetup.h"

#include <cstdio>

#include "engine/core/EngineServices.h"
#include "engine/peer/PeerServices.h"
#include "engine/tracker/EngineTrackerHost.h"

// Gathers the tracker and peer entries in one table before installing it, then tries the hash
// library; a null or empty folder skips that, and a failed open is only logged.
void RegisterEngineServices(const char* pConfigDir) {
  ENGINE_SERVICES services;
  RegisterTrackerServices(services);
  RegisterPeerServices(services);
  SetEngineServices(services);
  if (pConfigDir && *pConfigDir && !OpenHashLibraryEarly(pConfigDir))
    std::fprintf(stderr, "media: cannot open the hash library in %s\n", pConfigDir);
}
