// The peer layer's share of the work thread: the TCP listener the listening descriptor is
// attached to, and the once-a-second sweep of accepted links that stayed silent.
#pragma once

#include <memory>

class CEngineContext;
class IEngineWorkServices;

// One engine's services (the engine object makes and registers them).
std::unique_ptr<IEngineWorkServices> MakePeerWorkServices(CEngineContext& ctx);
