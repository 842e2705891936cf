/*
 * Builds a poster's URL by checking and encoding its name one part at a time.
 */
#include "screens/common/PosterURL.h"

#include "app/data/AppSettings.h"
#include "app/toolbox/UrlCoding.h"

namespace screens {

std::string posterURL(const std::string& folder, const std::string& name) {
  if (name.empty()) return {};
  std::string path = folder;
  size_t start = 0;
  while (true) {
    const size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Refuses names such as "/a", "a//b", "a/" and "../a" whole. Only name is checked and encoded;
    // folder goes in as given.
    if (part.empty() || part == "." || part == "..") return {};
    path += app::UrlCoding::urlEncode(part);
    if (slash == std::string::npos) break;
    path += '/';
    start = slash + 1;
  }
  return app::AppSettings::url(app::AppSettings::imageHost(), path);
}

}  // namespace screens
