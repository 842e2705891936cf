// myqsort against std::sort, with a comparison that checks every pointer it is given.
#include "port/MyQsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// An element whose key decides the order and whose tag tells equal elements apart. pad makes
// the element size odd-sized relative to the key so byte swaps of the whole element are seen.
struct Rec {
  int32_t key;
  uint16_t tag;
  uint8_t pad[3];
};

struct Context {
  const char* base = nullptr;
  size_t count = 0;
  size_t size = 0;
  long calls = 0;
  long bad = 0;
};

bool Inside(const Context& c, const void* p) {
  const char* q = static_cast<const char*>(p);
  if (q < c.base || q >= c.base + c.count * c.size) return false;
  return (q - c.base) % static_cast<ptrdiff_t>(c.size) == 0;
}

int CompareRec(const void* a, const void* b, void* ctx) {
  Context& c = *static_cast<Context*>(ctx);
  ++c.calls;
  if (!Inside(c, a) || !Inside(c, b)) {
    ++c.bad;
    return 0;  // never dereference a pointer outside the array
  }
  const int32_t ka = static_cast<const Rec*>(a)->key;
  const int32_t kb = static_cast<const Rec*>(b)->key;
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Sorts with myqsort and checks: every comparison inside the array, keys ascending, and the
// same multiset of (key, tag) as std::sort gives.
void SortAndCheck(std::vector<Rec> v, const char* what) {
  std::vector<Rec> want = v;
  std::sort(want.begin(), want.end(),
            [](const Rec& a, const Rec& b) { return a.key < b.key || (a.key == b.key && a.tag < b.tag); });
  Context c{reinterpret_cast<const char*>(v.data()), v.size(), sizeof(Rec)};
  myqsort(v.data(), v.size(), sizeof(Rec), &c, &CompareRec);
  ASSERT_EQ(c.bad, 0) << what << " n=" << v.size();
  for (size_t i = 1; i < v.size(); ++i) ASSERT_LE(v[i - 1].key, v[i].key) << what << " n=" << v.size() << " at " << i;
  std::sort(v.begin(), v.end(),
            [](const Rec& a, const Rec& b) { return a.key < b.key || (a.key == b.key && a.tag < b.tag); });
  for (size_t i = 0; i < v.size(); ++i) {
    ASSERT_EQ(v[i].key, want[i].key) << what;
    ASSERT_EQ(v[i].tag, want[i].tag) << what;
  }
}

std::vector<Rec> Make(const std::vector<int32_t>& keys) {
  std::vector<Rec> v(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) v[i] = Rec{keys[i], static_cast<uint16_t>(i), {0, 0, 0}};
  return v;
}

std::vector<uint16_t> Tags(const std::vector<Rec>& v) {
  std::vector<uint16_t> t;
  for (const Rec& r : v) t.push_back(r.tag);
  return t;
}

}  // namespace

TEST(MyQsort, NineEqualElementsStayPutWithinTheArray) {
  std::vector<Rec> v = Make(std::vector<int32_t>(9, 5));
  Context c{reinterpret_cast<const char*>(v.data()), v.size(), sizeof(Rec)};
  myqsort(v.data(), v.size(), sizeof(Rec), &c, &CompareRec);
  EXPECT_EQ(c.bad, 0);
  // Median of three, the partition scans and the skip of the pivot's run take 17 comparisons
  // and no swap: the equal elements keep their places.
  EXPECT_EQ(c.calls, 17);
  EXPECT_EQ(Tags(v), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(MyQsort, ReversedNineTakeTheDocumentedPath) {
  // 9..1: median of three puts 1, 5, 9 at the ends and middle; three swaps around the pivot;
  // then [0, 3] is pushed, [5, 8] continued, and both go to the selection sort (6 each):
  // 3 + 2 + 2 + 2 + 1 + 1 + 6 + 6 comparisons.
  std::vector<Rec> v = Make({9, 8, 7, 6, 5, 4, 3, 2, 1});
  Context c{reinterpret_cast<const char*>(v.data()), v.size(), sizeof(Rec)};
  myqsort(v.data(), v.size(), sizeof(Rec), &c, &CompareRec);
  EXPECT_EQ(c.bad, 0);
  EXPECT_EQ(c.calls, 23);
  EXPECT_EQ(Tags(v), (std::vector<uint16_t>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(MyQsort, ShortRangesMoveTheFirstLargestToTheEnd) {
  // Three equal keys: the first pass moves element 0 to the end, the second element 2 to the
  // middle, so the order is not stable.
  std::vector<Rec> v = Make({1, 1, 1});
  Context c{reinterpret_cast<const char*>(v.data()), v.size(), sizeof(Rec)};
  myqsort(v.data(), v.size(), sizeof(Rec), &c, &CompareRec);
  EXPECT_EQ(Tags(v), (std::vector<uint16_t>{1, 2, 0}));
  EXPECT_EQ(c.calls, 3);
}

TEST(MyQsort, ShapesAndRandomArraysAgainstStdSort) {
  std::mt19937 rng(4242);
  const size_t sizes[] = {0, 1, 2, 3, 7, 8, 9, 10, 16, 17, 31, 64, 100, 257, 1000, 5000};
  for (size_t n : sizes) {
    std::vector<int32_t> asc(n), desc(n), organ(n), equal(n, 3), few(n), wide(n), saw(n);
    for (size_t i = 0; i < n; ++i) {
      asc[i] = static_cast<int32_t>(i);
      desc[i] = static_cast<int32_t>(n - i);
      organ[i] = static_cast<int32_t>(i < n / 2 ? i : n - i);
      few[i] = static_cast<int32_t>(rng() % 3);
      wide[i] = static_cast<int32_t>(rng());
      saw[i] = static_cast<int32_t>(i % 5);
    }
    SortAndCheck(Make(asc), "ascending");
    SortAndCheck(Make(desc), "descending");
    SortAndCheck(Make(organ), "organ pipe");
    SortAndCheck(Make(equal), "all equal");
    SortAndCheck(Make(few), "three values");
    SortAndCheck(Make(wide), "random");
    SortAndCheck(Make(saw), "saw tooth");
  }
  for (int round = 0; round < 300; ++round) {
    const size_t n = rng() % 600;
    std::vector<int32_t> keys(n);
    const uint32_t spread = 1 + rng() % 1000;
    for (auto& k : keys) k = static_cast<int32_t>(rng() % spread) - static_cast<int32_t>(spread / 2);
    SortAndCheck(Make(keys), "random round");
  }
}

TEST(MyQsort, OddElementSizesAndDegenerateCalls) {
  // Three-byte elements sorted by their first byte, with the other two bytes riding along.
  std::mt19937 rng(99);
  std::vector<uint8_t> bytes(3 * 200);
  for (size_t i = 0; i < 200; ++i) {
    bytes[3 * i] = static_cast<uint8_t>(rng());
    bytes[3 * i + 1] = static_cast<uint8_t>(i);
    bytes[3 * i + 2] = static_cast<uint8_t>(bytes[3 * i] ^ 0x5A);
  }
  auto cmp3 = [](const void* a, const void* b, void*) {
    return static_cast<int>(*static_cast<const uint8_t*>(a)) - static_cast<int>(*static_cast<const uint8_t*>(b));
  };
  myqsort(bytes.data(), 200, 3, nullptr, cmp3);
  for (size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(bytes[3 * i + 2], bytes[3 * i] ^ 0x5A) << i;  // elements moved whole
    if (i) {
      EXPECT_LE(bytes[3 * (i - 1)], bytes[3 * i]) << i;
    }
  }

  // Nothing happens (and compare is never called) for fewer than 2 elements or size 0.
  int calls = 0;
  auto counting = [](const void*, const void*, void* ctx) {
    ++*static_cast<int*>(ctx);
    return 0;
  };
  int one = 7;
  myqsort(&one, 1, sizeof(one), &calls, counting);
  myqsort(&one, 0, sizeof(one), &calls, counting);
  int two[2] = {2, 1};
  myqsort(two, 2, 0, &calls, counting);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(two[0], 2);
}
