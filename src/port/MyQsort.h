// In-place sort of an array of fixed-size elements with a caller context handed to the
// comparison; quicksort with a selection sort for short ranges and an explicit range stack.
#pragma once

#include <cstddef>

// compare(a, b, context): negative, zero or positive as a sorts before, with or after b.
using MyQsortCompare = int (*)(const void* a, const void* b, void* context);

// Sorts `count` elements of `size` bytes at `base` into ascending order of compare. Not stable.
// compare is only ever called with pointers to elements inside the array.
void myqsort(void* base, size_t count, size_t size, void* context, MyQsortCompare compare);
