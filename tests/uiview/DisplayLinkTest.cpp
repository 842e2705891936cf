// The display link: which callbacks a frame runs when callbacks end, remove others or add new
// ones during the frame, and that the frames stop with the last callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/EventInjector.h"

namespace ui {
namespace {

using uitest::ViewTest;

class DisplayLinkTest : public ViewTest {
 protected:
  // One frame on the frozen clock.
  static void frame() { EventInjector::advance(DisplayLink::kFrameSeconds); }
  std::string take() {
    std::string s;
    for (const auto& e : log_) s += e;
    log_.clear();
    return s;
  }
  std::vector<std::string> log_;
};

TEST_F(DisplayLinkTest, AFrameRunsTheCallbacksRegisteredWhenItBeganExceptThoseRemovedMeanwhile) {
  uint64_t idC = 0, idD = 0;
  int frames = 0;
  // A runs three frames and ends itself; B, on the second frame, removes C (later in the same
  // frame) and adds D (first run on the next frame); D removes B on its second frame.
  DisplayLink::add([this, &frames](uint64_t) {
    log_.push_back("A");
    return ++frames < 3;
  });
  const uint64_t idB = DisplayLink::add([&, this](uint64_t) {
    log_.push_back("B");
    if (frames == 2 && idC) {
      DisplayLink::remove(idC);
      idC = 0;
      idD = DisplayLink::add([&, this, runs = 0](uint64_t) mutable {
        log_.push_back("D");
        if (++runs == 2) DisplayLink::remove(idB);
        return runs < 4;
      });
    }
    return true;
  });
  idC = DisplayLink::add([this](uint64_t) {
    log_.push_back("C");
    return true;
  });
  ASSERT_TRUE(DisplayLink::active());

  const std::vector<std::string> expected = {"ABC", "AB", "ABD", "BD", "D", "D", ""};
  for (size_t i = 0; i < expected.size(); ++i) {
    frame();
    EXPECT_EQ(take(), expected[i]) << "frame " << i + 1;
  }
  EXPECT_NE(idD, 0u);
  EXPECT_FALSE(DisplayLink::active());
  // A callback added after the frames stopped starts them again.
  DisplayLink::add([this](uint64_t) {
    log_.push_back("E");
    return false;
  });
  frame();
  frame();
  EXPECT_EQ(take(), "E");
  EXPECT_FALSE(DisplayLink::active());
}

TEST_F(DisplayLinkTest, ACallbackThatDropsItsOwnRegistrationKeepsItsCapturesUntilItReturns) {
  // The link removes itself from inside the call; what it captured must outlive the call.
  auto text = std::make_shared<std::string>("kept");
  uint64_t id = 0;
  id = DisplayLink::add([&id, this, text](uint64_t) {
    DisplayLink::remove(id);
    log_.push_back(*text);  // still readable after the removal
    return true;
  });
  text.reset();
  frame();
  frame();
  EXPECT_EQ(take(), "kept");
  EXPECT_FALSE(DisplayLink::active());
}

}  // namespace
}  // namespace ui
