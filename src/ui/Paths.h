// The application's folders under $VEXO_HOME (default ~/.local/share/vexo): Documents,
// Library/Caches, Library/Preferences and a private tmp/. Nothing is written outside it.
#pragma once

#include <string>
#include <string_view>

namespace ui {

class Paths {
 public:
  // Absolute, without a trailing slash. $VEXO_HOME when set (made absolute), else
  // $HOME/.local/share/vexo.
  static std::string home();
  static std::string documents();    // <home>/Documents
  static std::string library();      // <home>/Library
  static std::string caches();       // <home>/Library/Caches
  static std::string preferences();  // <home>/Library/Preferences
  // The private temporary folder, ending with "/" as the platform's temporary path does. It
  // is never the system's temporary folder itself.
  static std::string tmp();

  // Creates the home and the folders above, owner-only (0700) where they are new.
  static bool ensureFolders();
  // mkdir -p with the given mode for the folders it creates.
  static bool createFolder(const std::string& path, unsigned mode = 0700);

  // base joined with a relative path that must stay inside base: "" for an absolute path, a
  // ".." component or an empty relative path.
  static std::string childPath(const std::string& base, std::string_view relative);
  // True when path lies inside the home (lexically, after resolving symbolic links of the
  // existing part).
  static bool isInsideHome(const std::string& path);

  // Tests: use another home ("" goes back to the environment).
  static void setHomeForTest(const std::string& path);
};

}  // namespace ui
