// The engine's statistics reports: each report of the application built into its payload and
// sent through the tracker session when the engine runs, dropped when it does not.
#pragma once

#include <memory>

class CEngineContext;
class IEngineStatReports;

// One engine's reports, sent through its tracker session (the engine object makes and
// registers it).
std::unique_ptr<IEngineStatReports> MakeEngineStatReports(CEngineContext& ctx);
