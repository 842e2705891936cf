// The overlay panels under the names of their interface files, for ui::ViewController::
// instantiate: "VideoPlayControlViewController", "VideoProgressControlViewController",
// "EpisodeViewController" and "BufferViewController".
#pragma once

namespace playerui {

// Registers the four factories (idempotent); the application object calls it at start-up.
void registerOverlayInterfaceFiles();

}  // namespace playerui
