// Record-store contents as a damaged or hostile file gives them: any property list read as a
// store, then every query that looks inside records (percents, sizes, positions, names).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/data/RecordKeys.h"
#include "app/data/RecordQueries.h"
#include "ui/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto v = ui::PropertyList::parse(data, size);
  if (!v || !v->dictionary()) return 0;
  const ui::Dictionary& store = *v->dictionary();
  (void)app::RecordQueries::offLineSpace(store);
  for (const auto& [id, record] : store) {
    (void)app::RecordQueries::isCompletePercent(record[app::kDetailsVideoCompletePercent]);
    if (const auto* t = record[app::kPlayTimeKey].string()) {
      if (app::RecordQueries::secondsFromPlayTime(*t) < 0) std::abort();
    }
    if (const auto* r = record.dictionary()) {
      for (int n : {0, 1, 3, 9, 12, -1}) (void)app::RecordQueries::nextVideoName(*r, n);
    }
  }
  return 0;
}
