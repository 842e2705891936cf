// Names of the record stores and of every key their records carry, shared by the stores, the
// queries, the screens, the scheduler and the playback coordinator.
#pragma once

namespace app {

// Store files in Documents.
inline constexpr const char* kHistoryStoreFile = "VideoHistoryData.plist";
inline constexpr const char* kDownloadStoreFile = "VideoDownloadData.plist";
inline constexpr const char* kCollectionStoreFile = "VideoCollectionData.plist";

// Record keys.
inline constexpr const char* kCategoryVideoImageLink = "categoryVideoImageLink";
inline constexpr const char* kDetailsVideoName = "detailsVideoName";
inline constexpr const char* kDetailsVideoLink = "detailsVideoLink";
inline constexpr const char* kDetailsVideoDate = "detailsVideoDate";
inline constexpr const char* kDetailsVideoGrade = "detailsVideoGrade";
inline constexpr const char* kCategoryVideoUseDivideKey = "categoryVideoUseDivideKey";
inline constexpr const char* kDetailsPartName = "detailsPartName";
inline constexpr const char* kPlayTimeKey = "playTimeKey";
inline constexpr const char* kDetailsVideoCompletePercent = "detailsVideoCompletePercent";
inline constexpr const char* kDetailsVideoIsDownLoad = "detailsVideoIsDownLoad";
inline constexpr const char* kDetailsVideoIsAction = "detailsVideoIsAction";
inline constexpr const char* kDetailsVideoSize = "detailsVideoSize";
inline constexpr const char* kDetailsVideoDownloadSpeed = "detailsVideoDownloadSpeed";
inline constexpr const char* kDetailsVideoActor = "detailsVideoActor";
inline constexpr const char* kDetailsVideoDirector = "detailsVideoDirector";
inline constexpr const char* kDetailsVideoArea = "detailsVideoArea";
inline constexpr const char* kDetailsVideoYear = "detailsVideoYear";
inline constexpr const char* kDetailsVideoDetails = "detailsVideoDetails";
inline constexpr const char* kDetailsVideoLinkDic = "detailsVideoLinkDic";
// Request dictionaries only, never stored in a record.
inline constexpr const char* kDetailsVideoIDStr = "detailsVideoIDStr";

// Values.
inline constexpr const char* kPlayTimeTail = "Tail";
inline constexpr const char* kPlayTimeStart = "0:0:0";
inline constexpr const char* kOwnSourceName = "维索";

// Keys of the answer of nextVideoName.
inline constexpr const char* kNextNameKey = "NextName";
inline constexpr const char* kVideoImgLinkKey = "VideoImgLink";

}  // namespace app
