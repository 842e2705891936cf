// Names and userInfo keys of the notifications the media layer posts, and the one way it posts
// them: handed to the main thread's notification centre without the posting thread waiting.
#pragma once

#include <string>

#include "ui/Value.h"

namespace media {

inline constexpr const char* kP2PVideoInfoNotify = "P2PVideoInfoNotify";
inline constexpr const char* kBeforeNextNotify = "beforeNextNotify";
inline constexpr const char* kOnFileDestroy = "OnFileDestroy";
inline constexpr const char* kBufferingNotify = "ffmpegplayerbufferingNotify";

inline constexpr const char* kP2PVideoKey = "P2PVideoKey";
inline constexpr const char* kBeforeNextKey = "beforeNextKey";
inline constexpr const char* kHashNameKey = "hashNameKey";
inline constexpr const char* kBufferingKey = "ffmpegplayerbufferingKey";

// Posts with a nil object. From the main thread the observers run before this returns (the
// centre's rule); from any other thread the delivery is queued on the main thread in FIFO
// order and this returns at once.
void PostMediaNotification(const char* pName, ui::Dictionary userInfo);

}  // namespace media
