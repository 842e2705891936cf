// The application's callbacks, for the engine's neighbours that call the application back
// (a live channel made for a local player asks it for its sink).
#include "engine/ITransmitLayerBase.h"
#include "engine/core/EngineContext.h"

ITransmitLayerSink* TransmitLayerGetSink() { return g_pTransmitLayerSink; }
