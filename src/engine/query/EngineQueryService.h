// The engine's query service: each question of the work thread (registration, tracker list,
// film names, next and previous parts, pop-up address) asked with a CVXQueryClient set up from
// the engine's context.
#pragma once

#include <memory>

class CEngineContext;
class IEngineQueryService;

// One engine's query service (the engine object makes and registers it). The query fallbacks
// (the TCP port tried last and the wait step) are the context's settings.
std::unique_ptr<IEngineQueryService> MakeEngineQueryService(CEngineContext& ctx);
