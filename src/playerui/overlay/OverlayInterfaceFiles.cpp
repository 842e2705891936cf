/*
 * Ties each panel class to the name under which it can be instantiated.
 */
#include "playerui/overlay/OverlayInterfaceFiles.h"

#include <memory>

#include "playerui/overlay/BufferViewController.h"
#include "playerui/overlay/EpisodeViewController.h"
#include "playerui/overlay/VideoPlayControlViewController.h"
#include "playerui/overlay/VideoProgressControlViewController.h"

namespace playerui {

namespace {
// The factory makes a new controller on each call and holds none itself. T needs a default
// constructor, and name must match the string later passed to instantiate.
template <class T>
void add(const char* name) {
  ui::ViewController::registerFactory(name, [] { return std::make_shared<T>(); });
}
}  // namespace

void registerOverlayInterfaceFiles() {
  add<VideoPlayControlViewController>("VideoPlayControlViewController");
  add<VideoProgressControlViewController>("VideoProgressControlViewController");
  add<EpisodeViewController>("EpisodeViewController");
  add<BufferViewController>("BufferViewController");
}

}  // namespace playerui
