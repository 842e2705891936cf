// The audio route from the sound server.
#include "ui/private/PulseAudioRoute.h"

namespace ui {

std::shared_ptr<AudioRouteBackend> MakePulseAudioRouteBackend() { return nullptr; }

}  // namespace ui
