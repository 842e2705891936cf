/*
 * Compares dates by their seconds since 1970, in either direction.
 */
#include "app/toolbox/DateCompare.h"

namespace app {

Ordering DateCompare::dateComparePositive(const ui::Date& a, const ui::Date& b) {
  if (a.secondsSince1970 < b.secondsSince1970) return Ordering::Ascending;
  if (a.secondsSince1970 > b.secondsSince1970) return Ordering::Descending;
  return Ordering::Same;
}

// Negation swaps Ascending (-1) and Descending (1) and leaves Same (0).
Ordering DateCompare::dateCompare(const ui::Date& a, const ui::Date& b) {
  return static_cast<Ordering>(-static_cast<int>(dateComparePositive(a, b)));
}

}  // namespace app
