// Hands pages of the process's resident set back to the kernel that it can fetch again by itself:
// the unused tail of the heap and clean, read-only pages mapped from files.
#pragma once

#include <cstddef>

namespace ui {

// Frees the heap's unused pages and unmaps the pages of read-only file mappings that were never
// written (library code and constants, fonts): pages still in use come back from the page cache
// at their next touch, the same as after the kernel reclaimed them. A resting client keeps only
// what it runs in its resident set, which makes each wake-up of its threads cheaper on virtual
// machines whose switch to a process costs in proportion to its mapped pages. Answers the
// kilobytes of file pages unmapped.
size_t trimResidentMemory();

}  // namespace ui
