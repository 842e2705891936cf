// The engine services the application runs with (film sessions with their peers, tracker
// session, query and statistics clients, TCP listener), registered before the engine starts.
#pragma once

// Registers the full set and opens the hash library of the configuration folder ahead of the
// engine, so films handed over right after start-up find their block tables. Call before the
// engine's InitInstance.
void RegisterEngineServices(const char* pConfigDir);
