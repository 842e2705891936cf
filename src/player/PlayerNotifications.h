// Names and userInfo keys of the notifications the player posts and observes, and of the
// dictionaries it hands to the application object.
#pragma once

namespace player {

// Posted by the progress timer every 0.5 s.
inline constexpr const char* kCurrentProgessTimeNotify = "currentProgessTimeNotify";
inline constexpr const char* kCurrentProgessTimeKey = "currentProgessTimeKey";
inline constexpr const char* kTotalProgessTimeKey = "totalProgessTimeKey";
inline constexpr const char* kDownloadPercentShowKey = "DownloadPercentShowKey";
inline constexpr const char* kCurrentHistorySpeedNotify = "currentHistorySpeedNotify";
inline constexpr const char* kCurrentHistorySpeedKey = "currentHistorySpeedKey";
inline constexpr const char* kSpeedShowKey = "SpeedShowKey";

// Observed.
inline constexpr const char* kChangeTimePositionKey = "changeTimePositionKey";  // name and key
inline constexpr const char* kFFmpegPlayerDestroyNotify = "ffmpegplayerdestroyNotify";

// Dictionaries for the application object.
inline constexpr const char* kBufferKey = "bufferKey";
inline constexpr const char* kBufferPercentKey = "bufferPercentKey";
inline constexpr const char* kPlayTimeKey = "playTimeKey";
inline constexpr const char* kPlayWhichVideoKey = "playWhichVideoKey";
inline constexpr const char* kHistoryVideoOfflinePercentKey = "historyVideoOfflinePercentKey";

// Texts of the buffering view.
inline constexpr const char* kLoadingText = "加载中...";
inline constexpr const char* kBufferedText = "缓冲完毕";

}  // namespace player
