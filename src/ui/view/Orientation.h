// Interface orientations and their masks, numbered as the platform numbers them; the screens
// are portrait and playback turns its views a quarter turn itself.
#pragma once

namespace ui {

enum class InterfaceOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };
constexpr unsigned kOrientationMaskPortrait = 1u << 1;
constexpr unsigned kOrientationMaskPortraitUpsideDown = 1u << 2;
constexpr unsigned kOrientationMaskLandscapeRight = 1u << 3;
constexpr unsigned kOrientationMaskLandscapeLeft = 1u << 4;
constexpr unsigned kOrientationMaskAll = 0x1e;

}  // namespace ui
