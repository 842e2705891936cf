// The details screen's download and favourite roads: what they ask of the application object
// (the offline scheduler, its status messages), the texts they show, and the link test the play
// roads share.
#pragma once

#include <functional>
#include <string>

#include "ui/Value.h"

namespace screens {

// What the download and favourite roads ask of the rest of the client. The defaults reach the
// application object; tests put their own in.
struct DetailsRoadServices {
  // AppDelegate::startOffLineDownLoad: {detailsVideoLink, detailsVideoName, detailsVideoIDStr,
  // detailsVideoIsAction}.
  std::function<void(const ui::Dictionary&)> startOffLineDownLoad;
  // AppDelegate::videoInQueue: the "已在下载队列中" message for the request's name.
  std::function<void(const ui::Dictionary&)> videoInQueue;
  // AppDelegate::showCollectionOnStatusBar: {detailsVideoName, videoDetailsCollectionKey}.
  std::function<void(const ui::Dictionary&)> showCollectionOnStatusBar;
  // A status-bar message of the application object.
  std::function<void(const std::string&)> showMessage;

  static DetailsRoadServices standard();
};

namespace details_roads {

// Keys of the requests and notices of these roads.
inline constexpr const char* kVideoDetailsCollectionKey = "videoDetailsCollectionKey";
inline constexpr const char* kCollectionNoticeName = "detailsVideoName";

// Texts.
inline constexpr const char* kDownloadAlertContinue = "继续下载";
inline constexpr const char* kFinishedTitle = "下载完成";
inline constexpr const char* kPickerTitle = "下载";
// The record could not be written: nothing is queued.
inline constexpr const char* kRecordNotSavedText = "%@ 未能加入下载队列：下载记录无法保存";
// The store holds another programme's record under this film's number: it is left alone and
// nothing is queued.
inline constexpr const char* kKeyTakenText = "%@ 未能加入下载队列：下载记录编号已被其他影片占用";
inline constexpr const char* kFavouriteNotSavedText = "%@ 收藏记录无法保存";

inline constexpr int kPlayAlertTag = 0;
inline constexpr int kDownloadAlertTag = 1;
inline constexpr double kInQueueDelay = 0.1;
inline constexpr double kPickerFadeSeconds = 0.5;

// A link another site's page plays: its first four characters, lower-cased, are "http" (a
// shorter link is none).
bool isWebLink(const std::string& link);

// "%@" of a message replaced by the name.
std::string withName(const char* text, const std::string& name);

// Two record ids read as integers (64 bits) are the same number: both all digits (leading zeros
// ignored) and equal in value. An id that is not a number matches nothing.
bool sameRecordNumber(const std::string& a, const std::string& b);

}  // namespace details_roads

}  // namespace screens
