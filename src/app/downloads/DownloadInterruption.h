// What termination and the first activation after a launch do to the offline-download store:
// termination marks the running record paused and notes it in "videoDownloadNow.plist"; the
// first activation marks every record still running paused and reads that note, which every
// activation deletes 0.5 s later.
#pragma once

#include <string>

#include "ui/Value.h"

namespace app {

class DownloadInterruption {
 public:
  static constexpr const char* kDownloadNowFile = "videoDownloadNow.plist";

  DownloadInterruption() = delete;

  static std::string downloadNowPath();  // Documents/videoDownloadNow.plist

  // Some record is running: its detailsVideoIsAction and detailsVideoIsDownLoad are both "1".
  static bool isExistDownLoadTask();
  // Every running record (both flags the text "1") gets "0" and "0". Answers how many changed.
  static int suspendFromDownLoadTask();
  // The note, or an empty dictionary when it is missing or unreadable.
  static ui::Dictionary findVideoItemDownLoadNow();
  static void deleteVideoDownLoadNowPlist();
  // Every record with detailsVideoIsDownLoad "1" gets both flags "0"; the last such one is
  // noted, whole, in the note (replacing any earlier note). Answers whether a note was written.
  static bool resignDownLoadVideoStatus();
};

}  // namespace app
