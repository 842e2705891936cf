// The client's pictures, drawn in code at build time into its resources folder: the tab icons
// and their selected forms, the tab bar's background and arrow, the navigation bar, the page
// dots and the launch images.
#pragma once

#include <string>

namespace vexo {

// Writes every picture into folder (made when missing); false when one cannot be written.
bool drawResources(const std::string& folder);

}  // namespace vexo
