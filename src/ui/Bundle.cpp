/*
 * Finds the resources folder, looks up files in it and builds the Info values from built-in
 * defaults and an optional plist. The lookups go through resourcePath(), which works the folder
 * out afresh on each call, and pathForResource(); the data and Info getters build on these. The
 * one piece of shared state that changes is the test override, guarded by a mutex.
 */
#include "ui/Bundle.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "ui/AtomicFile.h"
#include "ui/Paths.h"
#include "ui/PropertyList.h"

#ifndef VEXO_VERSION
#define VEXO_VERSION "0.1"
#endif

namespace ui {

namespace {

std::mutex gBundleMutex;
std::string gOverride;

bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string executableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable link the working directory stands in for the executable's folder.
  return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace

Bundle& Bundle::main() {
  static Bundle b;
  return b;
}

std::string Bundle::resourcePath() const {
  {
    std::lock_guard<std::mutex> lock(gBundleMutex);
    if (!gOverride.empty()) return gOverride;
  }
  if (const char* v = std::getenv("VEXO_RESOURCES"); v && *v) return std::filesystem::absolute(v).string();
  const std::string exe = executableFolder();
  const std::string beside = exe + "/resources";
  if (isDir(beside)) return beside;
  // From /usr/bin this gives /usr/share/vexo/resources; the normal form folds the ".." away.
  const std::string shared = (std::filesystem::path(exe) / "../share/vexo/resources").lexically_normal().string();
  if (isDir(shared)) return shared;
  // With neither folder present this path is still returned, and file lookups in it come back
  // empty.
  return beside;
}

std::string Bundle::pathForResource(std::string_view name, std::string_view type) const {
  std::string file(name);
  if (!type.empty()) {
    file += '.';
    file += type;
  }
  const std::string p = Paths::childPath(resourcePath(), file);
  return (!p.empty() && isFile(p)) ? p : std::string();
}

std::optional<Data> Bundle::dataForResource(std::string_view name, std::string_view type) const {
  const std::string p = pathForResource(name, type);
  if (p.empty()) return std::nullopt;
  return AtomicFile::read(p);
}

Value Bundle::infoDictionary() const {
  Dictionary info;
  info.set("CFBundleIdentifier", kDefaultIdentifier);
  info.set("CFBundleName", kDefaultName);
  info.set("CFBundleShortVersionString", VEXO_VERSION);
  info.set("CFBundleVersion", VEXO_VERSION);
  const std::string p = pathForResource("Info", "plist");
  if (!p.empty()) {
    if (auto v = PropertyList::readFile(p); v && v->dictionary()) {
      // Set after the defaults, so a key in the plist replaces the built-in value and a key it
      // lacks keeps it.
      for (const auto& e : *v->dictionary()) info.set(e.first, e.second);
    }
  }
  return Value(std::move(info));
}

Value Bundle::objectForInfoKey(std::string_view key) const { return infoDictionary()[key]; }

std::string Bundle::shortVersion() const { return objectForInfoKey("CFBundleShortVersionString").stringValue(); }

std::string Bundle::identifier() const {
  const std::string id = objectForInfoKey("CFBundleIdentifier").stringValue();
  // A plist can override the default with an empty text; the default is put back here.
  return id.empty() ? std::string(kDefaultIdentifier) : id;
}

void Bundle::setResourcePathForTest(const std::string& path) {
  std::lock_guard<std::mutex> lock(gBundleMutex);
  gOverride = path;
}

}  // namespace ui
