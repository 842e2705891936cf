// Keyed-archive reader: hostile archives are refused without harm; what reads archives again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/KeyedArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto v = ui::KeyedArchive::unarchive(data, size);
  if (!v) return 0;
  const auto again = ui::KeyedArchive::archive(*v);
  if (!again || !ui::KeyedArchive::unarchive(*again)) std::abort();
  return 0;
}
