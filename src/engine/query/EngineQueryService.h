// The engine's query service: each question of the work thread (registration, tracker list,
// film names, next and previous parts, pop-up address) asked with a CVXQueryClient set up from
// the engine's context.
#pragma once

class IEngineQueryService;

// The one instance for the process (EngineAssembly registers it).
IEngineQueryService* GetEngineQueryService();
// Settings of the query fallbacks: the TCP port tried last (80) and the wait step (100 ms).
// Call before InitInstance.
void SetQueryFallbackPort(unsigned short port);
void SetQueryPollInterval(unsigned ms);
