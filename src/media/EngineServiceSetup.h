// The engine services the application runs with (film sessions, tracker session, query and
// statistics clients), registered with the engine before the bridge starts it.
#pragma once

// Registers the full set; call before the engine's InitInstance.
void RegisterEngineServices();
