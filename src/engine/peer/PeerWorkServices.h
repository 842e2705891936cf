// The peer layer's share of the work thread: the TCP listener the listening descriptor is
// attached to, and the once-a-second sweep of accepted links that stayed silent.
#pragma once

class IEngineWorkServices;

// The one instance EngineAssembly registers.
IEngineWorkServices* GetPeerWorkServices();
