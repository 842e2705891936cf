// Names and userInfo keys of the notifications the overlay panels post and observe, and of the
// dictionaries they hand to the application object.
#pragma once

namespace playerui {

// Posted by the panels (default centre, no sender, on the main thread).
inline constexpr const char* kChangeTimePositionKey = "changeTimePositionKey";  // name and key: seconds
inline constexpr const char* kPlayPauseActionNotify = "playPauseActionNotify";
inline constexpr const char* kThreeSecondForwardsActionNotify = "threeSecondForwardsActionNotify";
inline constexpr const char* kThreeSecondBackwardsActionNotify = "threeSecondBackwardsActionNotify";

// Observed: the player's progress (every 0.5 s) and speed reports.
inline constexpr const char* kCurrentProgessTimeNotify = "currentProgessTimeNotify";
inline constexpr const char* kCurrentProgessTimeKey = "currentProgessTimeKey";    // seconds
inline constexpr const char* kTotalProgessTimeKey = "totalProgessTimeKey";        // seconds
inline constexpr const char* kDownloadPercentShowKey = "DownloadPercentShowKey";  // percent 0..100
inline constexpr const char* kCurrentHistorySpeedNotify = "currentHistorySpeedNotify";
inline constexpr const char* kCurrentHistorySpeedKey = "currentHistorySpeedKey";  // speed text

// The application object's `playFinish` request: "0" previous part, "1" next part.
inline constexpr const char* kPlayWhichVideoKey = "playWhichVideoKey";
inline constexpr const char* kPlayPreviousPart = "0";
inline constexpr const char* kPlayNextPart = "1";

// Seconds of quiet after which the application object hides the panels; every touch on a
// panel sets its count back to this.
inline constexpr int kPanelCountdownSeconds = 8;

// The episode button's title and the buffering view's first text.
inline constexpr const char* kEpisodeButtonTitle = "选集";
inline constexpr const char* kLoadingText = "加载中...";

}  // namespace playerui
