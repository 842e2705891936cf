// Posting of the media layer's notifications.
#include "media/MediaNotifications.h"

#include "ui/NotificationCenter.h"

namespace media {

void PostMediaNotification(const char* pName, ui::Dictionary userInfo) {
  ui::NotificationCenter::defaultCenter().post(pName, nullptr, ui::Value(std::move(userInfo)));
}

}  // namespace media
