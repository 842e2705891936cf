// The client's resources, made in code at build time into its resources folder: every picture
// the screens name (drawn by the Art* units, one per screen area), the sound cues (tones) and
// the category option list. A manifest, "art-manifest.txt", lists what was made:
//   image <name> <width> <height> <file>[,<file>]   (name without ".png", size in points)
//   sound <file>
//   list <file>
#pragma once

#include <string>
#include <vector>

#include "ArtKit.h"

namespace vexo {

inline constexpr const char* kArtManifest = "art-manifest.txt";

// Every picture of every screen area, in table order.
art::Pictures allPictures();

// Writes everything and then the manifest into folder (made when missing); false, and no
// manifest, when anything cannot be made.
bool drawResources(const std::string& folder);

}  // namespace vexo
