// The episode download picker: the episodes of a series in ranges of twenty, ticked ones queued
// for offline viewing, one download record each. The details screen pushes it from its download
// button for a programme with two or more links, after setting the fields below.
#pragma once

#include <string>
#include <vector>

#include "ui/view/ViewController.h"

namespace screens::myvideos {

class DownLoadViewController : public ui::ViewController {
 public:
  static constexpr const char* kName = "DownLoadViewController";

  DownLoadViewController();
  ~DownLoadViewController() override;

  // ---- What the details screen sets before the push.
  std::string naviTitle;                // "下载"
  std::vector<std::string> videoLinkArr;  // episode N at index N - 1
  std::string videoID;                  // the film id
  std::string videoName;
  std::string videoDetailsImageLink;
  float gradeFloat = 0;
  bool isSerialDivideFlag = false;
};

}  // namespace screens::myvideos
