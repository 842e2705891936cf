/*
 * Runs ChooseFileSessionThread over a table of thread loads and pool limits, expecting the index
 * of the thread to share or -1 for a new one.
 */
#include "engine/runtime/FileSessionMgrThread.h"

#include <gtest/gtest.h>

namespace {

struct PoolCase {
  const char* name;
  // Each entry is a destroying flag and a load; its position is the index the choice returns.
  std::vector<POOL_THREAD_LOAD> loads;
  int max;
  int expected;  // -1: a new thread
};

// Below the limit an idle thread is preferred to a new one; at the limit the lowest load wins, so
// 3, 1, 2 gives index 1.
const PoolCase kPoolCases[] = {
    {"empty pool makes a thread", {}, 5, -1},
    {"five busy at max five: first in list order", {{false, 1}, {false, 1}, {false, 1}, {false, 1}, {false, 1}}, 5, 0},
    {"one idle thread is used", {{false, 1}, {false, 2}, {false, 0}, {false, 1}}, 5, 2},
    {"four busy below max five: new thread", {{false, 1}, {false, 1}, {false, 1}, {false, 1}}, 5, -1},
    {"at max: least loaded", {{false, 3}, {false, 1}, {false, 2}}, 3, 1},
    {"destroying threads are skipped", {{true, 0}, {false, 2}, {false, 1}}, 3, 2},
    {"only destroying threads: new one", {{true, 0}, {true, 0}}, 2, -1},
    {"reservations count as load", {{false, 2}, {false, 1}}, 2, 1},
    {"negative count is idle", {{false, 3}, {false, -1}}, 9, 1},
    {"max one shares the only thread", {{false, 4}}, 1, 0},
    {"first of equals wins", {{false, 2}, {false, 2}, {false, 2}}, 3, 0},
};

TEST(FileSessionPool, ChoiceRule) {
  for (const auto& c : kPoolCases) {
    EXPECT_EQ(ChooseFileSessionThread(c.loads, c.max), c.expected) << c.name;
  }
}

}  // namespace
