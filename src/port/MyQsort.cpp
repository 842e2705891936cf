// Quicksort with median-of-three pivots, a selection sort for ranges of 8 or fewer elements and
// an explicit stack of pending ranges (the larger side is pushed, the smaller one continued).
#include "port/MyQsort.h"

#include <cassert>
#include <cstdint>

namespace {

// Ranges of this many elements or fewer go to the selection sort.
constexpr ptrdiff_t kCutoff = 8;
// The smaller side is always continued, so each pending range is at most half the size of the
// one pushed before it: 64 entries hold the ranges of any array a size_t can count.
constexpr int kStackSize = 8 * sizeof(size_t);

class Sorter {
 public:
  Sorter(char* base, size_t size, void* context, MyQsortCompare compare)
      : m_base(base), m_size(size), m_context(context), m_compare(compare) {}

  // Indices are signed so that the cursors may step one element outside [lo, hi] without
  // forming a pointer outside the array; elements are only touched at indices inside it.
  int Cmp(ptrdiff_t a, ptrdiff_t b) const { return m_compare(At(a), At(b), m_context); }

  void Swap(ptrdiff_t a, ptrdiff_t b) const {
    if (a == b) return;
    char* pa = At(a);
    char* pb = At(b);
    for (size_t i = 0; i < m_size; ++i) {
      const char t = pa[i];
      pa[i] = pb[i];
      pb[i] = t;
    }
  }

  // Moves the largest element (the first found among equals) to the end, then shrinks.
  void ShortSort(ptrdiff_t lo, ptrdiff_t hi) const {
    for (; hi > lo; --hi) {
      ptrdiff_t max = lo;
      for (ptrdiff_t p = lo + 1; p <= hi; ++p) {
        if (Cmp(p, max) > 0) max = p;
      }
      Swap(max, hi);
    }
  }

  void Sort(ptrdiff_t lo, ptrdiff_t hi) const {
    ptrdiff_t stackLo[kStackSize];
    ptrdiff_t stackHi[kStackSize];
    int depth = 0;
    for (;;) {
      const ptrdiff_t n = hi - lo + 1;
      if (n <= kCutoff) {
        ShortSort(lo, hi);
      } else {
        ptrdiff_t mid = lo + n / 2;
        if (Cmp(lo, mid) > 0) Swap(lo, mid);
        if (Cmp(lo, hi) > 0) Swap(lo, hi);
        if (Cmp(mid, hi) > 0) Swap(mid, hi);

        ptrdiff_t low = lo;
        ptrdiff_t high = hi;
        for (;;) {
          if (low < mid) {
            do {
              ++low;
            } while (low < mid && Cmp(low, mid) <= 0);
          }
          if (low >= mid) {
            do {
              ++low;
            } while (low <= hi && Cmp(low, mid) <= 0);
          }
          do {
            --high;
          } while (high > mid && Cmp(high, mid) > 0);
          if (high < low) break;
          Swap(low, high);
          if (mid == high) mid = low;
        }

        // Skip the run of elements equal to the pivot just below the upper part.
        ++high;
        if (high > mid) {
          do {
            --high;
          } while (high > mid && Cmp(high, mid) == 0);
        }
        if (high <= mid) {
          do {
            --high;
          } while (high > lo && Cmp(high, mid) == 0);
        }

        // Push the larger side, continue with the smaller.
        bool haveNext = false;
        if (high - lo >= hi - low) {
          if (lo < high) Push(stackLo, stackHi, depth, lo, high);
          if (low < hi) {
            lo = low;
            haveNext = true;
          }
        } else {
          if (low < hi) Push(stackLo, stackHi, depth, low, hi);
          if (lo < high) {
            hi = high;
            haveNext = true;
          }
        }
        if (haveNext) continue;
      }
      if (depth == 0) return;
      --depth;
      lo = stackLo[depth];
      hi = stackHi[depth];
    }
  }

 private:
  char* At(ptrdiff_t i) const {
    assert(i >= 0 && "myqsort index inside the array");
    return m_base + static_cast<size_t>(i) * m_size;
  }

  static void Push(ptrdiff_t* stackLo, ptrdiff_t* stackHi, int& depth, ptrdiff_t lo, ptrdiff_t hi) {
    assert(depth < kStackSize && "myqsort range stack depth");
    stackLo[depth] = lo;
    stackHi[depth] = hi;
    ++depth;
  }

  char* m_base;
  size_t m_size;
  void* m_context;
  MyQsortCompare m_compare;
};

}  // namespace

void myqsort(void* base, size_t count, size_t size, void* context, MyQsortCompare compare) {
  if (count < 2 || size == 0 || !base || !compare) return;
  // Element indices are kept in ptrdiff_t; an array that fits in memory never exceeds it.
  assert(count <= static_cast<size_t>(PTRDIFF_MAX) / size && "myqsort array size");
  Sorter(static_cast<char*>(base), size, context, compare).Sort(0, static_cast<ptrdiff_t>(count) - 1);
}
