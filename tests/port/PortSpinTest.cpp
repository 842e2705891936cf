#include "port/PortSpin.h"

#include <gtest/gtest.h>

#include <chrono>

// A spin returns as soon as its condition holds, gives up after its time, backs off after
// repeated failures (skipping the look altogether) and spins again after a success.
TEST(PortSpin, SucceedsAtOnceFailsAfterItsTimeAndBacksOff) {
  CPortSpin spin;
  int looks = 0;
  auto never = [&] { return ++looks < 0; };
  EXPECT_FALSE(spin.Spin(never));  // no time set: no spin, no look
  EXPECT_EQ(looks, 0);

  spin.SetMax(10000000);  // long enough for a loaded machine to reach the third look
  EXPECT_TRUE(spin.Spin([&] { return ++looks == 3; }));
  EXPECT_EQ(looks, 3);

  spin.SetMax(200);

  const auto t0 = std::chrono::steady_clock::now();
  looks = 0;
  EXPECT_FALSE(spin.Spin(never));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(200));
  EXPECT_GT(looks, 0);

  // Four failures in a row: the next wait does not spin; later back-offs double.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(spin.Spin(never));
  looks = 0;
  EXPECT_FALSE(spin.Spin(never));
  EXPECT_EQ(looks, 0) << "the first wait after four failures skips its spin";
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(spin.Spin(never));  // four more failures
  looks = 0;
  EXPECT_FALSE(spin.Spin(never));
  EXPECT_FALSE(spin.Spin(never));
  EXPECT_EQ(looks, 0) << "the second back-off skips two waits";

  // A success ends the back-off.
  EXPECT_TRUE(spin.Spin([] { return true; }));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(spin.Spin(never));
  looks = 0;
  EXPECT_FALSE(spin.Spin(never));
  EXPECT_GT(looks, 0) << "three failures after a success do not back off yet";
}
