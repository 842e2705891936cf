#include "support/TestPaths.h"

#include <map>
#include <mutex>
#include <string>

// VEXO_TEST_SOURCE_ROOT and VEXO_TEST_BUILD_ROOT come from the build, for this file alone.
const char* VexoTestPath(const char* rooted) {
  static std::mutex lock;
  static std::map<std::string, std::string> paths;  // a node's text never moves
  const std::lock_guard<std::mutex> hold(lock);
  auto it = paths.find(rooted);
  if (it != paths.end()) return it->second.c_str();
  const std::string name(rooted);
  std::string path = name;
  const char* root = nullptr;
  if (name.rfind("S:", 0) == 0) root = VEXO_TEST_SOURCE_ROOT;
  if (name.rfind("B:", 0) == 0) root = VEXO_TEST_BUILD_ROOT;
  if (root) {
    path = root;
    if (name.size() > 2) path += "/" + name.substr(2);
  }
  return paths.emplace(name, path).first->second.c_str();
}
