// The URLs of poster files on the image host: a feed names a poster by a file name (at times
// with a folder), which goes into the URL through the URL coder, part by part.
#pragma once

#include <string>

namespace screens {

// The image host's folder ("/movies/126X168/", "/imgupload/") followed by name, each of its
// "/"-separated parts percent-encoded (a space, "%", "?", "#" or Chinese name stays one file
// name of that folder). Empty for an empty name, a part that is empty, "." or "..", or an unusable
// image host setting.
std::string posterURL(const std::string& folder, const std::string& name);

}  // namespace screens
