#include "screens/myvideos/DownLoadViewController.h"

namespace screens::myvideos {

DownLoadViewController::DownLoadViewController() = default;
DownLoadViewController::~DownLoadViewController() = default;

}  // namespace screens::myvideos
