// Date orderings of the history lists and the search history: dateCompare orders later dates
// first, dateComparePositive is the plain order.
#pragma once

#include "ui/Value.h"

namespace app {

enum class Ordering { Ascending = -1, Same = 0, Descending = 1 };

class DateCompare {
 public:
  DateCompare() = delete;
  // The plain comparison of a with b.
  static Ordering dateComparePositive(const ui::Date& a, const ui::Date& b);
  // The reverse: sorting ascending by it puts the newest first.
  static Ordering dateCompare(const ui::Date& a, const ui::Date& b);
  // Strict-weak "a comes before b" for std::sort with the newest first.
  static bool newerFirst(const ui::Date& a, const ui::Date& b) { return dateCompare(a, b) == Ordering::Ascending; }
};

}  // namespace app
