// Where the hot tab hands a chosen programme or category over to the screens that show them.
// Every "open details" of the tab goes through openDetailsFromHot, which refuses film ids that
// are not plain digits.
#pragma once

#include <string>

#include "screens/details/DetailsEntry.h"

namespace ui {
class NavigationController;
}

namespace screens::hot {

// Posted (no object) with userInfo {"filmId", "listTitle"} for a details screen to open.
inline constexpr const char* kOpenDetailsRequest = "vexoOpenDetailsRequest";
// Posted (no object) with userInfo {"category", "useDivideBtn"} for a category page to open.
inline constexpr const char* kOpenCategoryRequest = "vexoOpenCategoryRequest";

// A film id the details screen may be asked for: 1 to 20 digits, not all zeros.
bool isOpenableFilmId(const std::string& id);

// Opens the details screen of id on nav with what the opener knows of the film, titled with
// opening.naviTitle (and posts kOpenDetailsRequest); answers false (and does nothing but log)
// for an id that is not one.
bool openDetailsFromHot(ui::NavigationController* nav, const std::string& id, const DetailsOpening& opening);
// Opens the category page of name on nav (and posts kOpenCategoryRequest).
void openCategoryFromHot(ui::NavigationController* nav, const std::string& name, bool useDivideBtn);

}  // namespace screens::hot
