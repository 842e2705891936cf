// The Qt side of the screen: the Qt application object and, for interactive runs, the desktop
// window that shows the phone screen, turns mouse, touch, wheel, keyboard and input-method
// events into the view layer's input and maps its activation to the application's life cycle.
#pragma once

class QWidget;

namespace ui {

class Host {
 public:
  // Makes the Qt application object unless one exists (it must be a GUI one); headless runs
  // use the offscreen platform.
  static void ensureApplication(int* argc, char** argv, bool headless);
  // Shows the desktop window of the screen (once).
  static void showScreenWindow();
  static void requestRepaint();
  // The phone was turned (the interface orientation changed): the desktop window takes the
  // turned screen's shape.
  static void screenTurned();
  // Tests: the desktop window, when one is shown, and its end.
  static QWidget* screenWindowForTest();
  static void closeScreenWindowForTest();
  static bool headless();
};

}  // namespace ui
