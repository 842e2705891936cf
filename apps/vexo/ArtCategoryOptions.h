// The category page's option list, "selected-category-list.plist" among the resources: for each
// category with an option button, its rows (kind, area, year; area and year for 综艺) in key
// order, each row's titles under "item 0", "item 1", ...
#pragma once

#include <string>

#include "ui/Value.h"

namespace vexo::art {

ui::Value categoryOptionList();

// Writes the list into folder; false when it cannot.
bool writeCategoryOptionList(const std::string& folder);

}  // namespace vexo::art
