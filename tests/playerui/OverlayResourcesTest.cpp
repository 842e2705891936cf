#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "OverlayArt.h"
#include "PlayeruiTestSupport.h"
#include "ui/view/Image.h"

namespace playeruitest {
namespace {

// The checked-in pictures are the ones the art code draws (VEXO_UPDATE_REFERENCE=1 rewrites
// them), so every name the overlay looks up exists and the files can be rebuilt.
class OverlayResourcesTest : public PlayeruiTest {};

TEST_F(OverlayResourcesTest, EveryPictureIsCheckedInAsDrawn) {
  const bool update = std::getenv("VEXO_UPDATE_REFERENCE") != nullptr;
  for (const auto& [file, drawn] : playerui::art::overlayPictures()) {
    const std::filesystem::path path = std::filesystem::path(resourcesDir()) / file;
    ASSERT_TRUE(drawn) << file;
    if (update) {
      std::filesystem::create_directories(path.parent_path());
      ASSERT_TRUE(drawn.writePNG(path.string())) << path;
      continue;
    }
    const ui::Image stored = ui::Image::fromFile(path.string());
    ASSERT_TRUE(stored) << "missing " << path << " (VEXO_UPDATE_REFERENCE=1 writes it)";
    EXPECT_EQ(stored.scale(), 2) << file;
    EXPECT_LE(ui::imageDifference(stored, drawn, 8), 0.002) << file;
  }
}

}  // namespace
}  // namespace playeruitest
