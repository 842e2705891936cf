// The engine's statistics reports: each report of the application built into its payload and
// sent through the tracker session when the engine runs, dropped when it does not.
#pragma once

class IEngineStatReports;

// The one instance for the process (EngineAssembly registers it).
IEngineStatReports* GetEngineStatReports();
