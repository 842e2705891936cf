// The application's engine services.
#include "media/EngineServiceSetup.h"

#include "engine/EngineServices.h"
#include "engine/session/FileSessionFactory.h"
#include "engine/tracker/EngineTrackerHost.h"

void RegisterEngineServices() {
  ENGINE_SERVICES services;
  services.pFileSessions = GetFileSessionFactory();
  RegisterTrackerServices(services);
  SetEngineServices(services);
}
