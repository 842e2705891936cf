// The audio route from the sound server (PulseAudio, or PipeWire's PulseAudio service): the
// default output's active port tells whether headphones or a headset carry the sound.
#pragma once

#include <memory>

#include "ui/AudioSession.h"

namespace ui {

// A backend over the sound server, or null when this build has none or no server answers.
std::shared_ptr<AudioRouteBackend> MakePulseAudioRouteBackend();

}  // namespace ui
