// The application bundle: resources looked up by name in the resources folder, and the Info
// dictionary with the identifier and version keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/Value.h"

namespace ui {

class Bundle {
 public:
  // Bundle identifier and name used when the resources carry no Info.plist of their own.
  static constexpr const char* kDefaultIdentifier = "org.vexo.client";
  static constexpr const char* kDefaultName = "vexo";

  static Bundle& main();

  // $VEXO_RESOURCES when set; else "resources" beside the executable, else
  // "../share/vexo/resources" from it.
  std::string resourcePath() const;
  // "<resources>/<name>.<type>" (just <name> when type is empty) when that file exists; "" when
  // it does not or when the name would leave the resources folder. Names may carry a folder
  // prefix ("sounds/loaded_complete").
  std::string pathForResource(std::string_view name, std::string_view type) const;
  std::optional<Data> dataForResource(std::string_view name, std::string_view type) const;

  // Info.plist of the resources folder over the built-in values (CFBundleIdentifier,
  // CFBundleName, CFBundleShortVersionString and CFBundleVersion, the last two the build's version).
  Value infoDictionary() const;
  Value objectForInfoKey(std::string_view key) const;
  std::string shortVersion() const;  // CFBundleShortVersionString
  std::string identifier() const;    // CFBundleIdentifier

  // Tests: another resources folder ("" goes back to the default lookup).
  void setResourcePathForTest(const std::string& path);

 private:
  Bundle() = default;
};

}  // namespace ui
