/*
 * Reduces a token description to its bare digits and keeps one process-wide mask of enabled
 * notification types; "<12ab 34cd>" becomes "12ab34cd".
 */
#include "app/shell/PushToken.h"

#include <atomic>

#include "app/toolbox/StringOps.h"

namespace app {

namespace {
// Atomic, so the mask may be set and read on different threads.
std::atomic<unsigned> gEnabledTypes{0};
}  // namespace

std::string PushToken::deviceToken(std::string_view description) {
  return removeAll(removeAll(removeAll(description, "<"), ">"), " ");
}

void PushToken::setEnabledRemoteNotificationTypes(unsigned types) { gEnabledTypes.store(types); }

// Tests one bit: a mask of 6 (4 + 2) gives true, 3 gives false.
bool PushToken::isPushAlert() { return (gEnabledTypes.load() & kAlertType) != 0; }

}  // namespace app
