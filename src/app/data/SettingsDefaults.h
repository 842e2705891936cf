// First-launch defaults of the settings database: the rows the start-up code gives on the main
// thread (skin, shake sensitivity, badge) and the background defaults job on "sqliteQueue".
// A default is inserted only when its table was created just now, so user values survive.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace app {

class FMDBTool;

class SettingsDefaults {
 public:
  static constexpr const char* kQueueLabel = "sqliteQueue";
  static constexpr const char* kDefaultSkin = "默认";

  SettingsDefaults() = delete;

  // Main thread, right after the application object made its FMDBTool: SkinData "默认" and
  // ShakeHighLowTable "1".
  static void giveSkinAndShakeDefaults(FMDBTool& db);
  // The defaults job's body: fourteen tables in their fixed order, each default inserted when
  // its table was just created; also moves a password left in clear to the keychain.
  static void runDefaultsJob(FMDBTool& db, const std::string& deviceId);
  // Queues runDefaultsJob on a new serial queue "sqliteQueue" and returns at once; done (if
  // given) runs on that queue after the job.
  static void startDefaultsJob(std::shared_ptr<FMDBTool> db, std::function<void()> done = {});
  // Main thread, after the window is shown: BadgeData "0". Answers the stored badge text for
  // the caller to show ("" when the row cannot be read).
  static std::string giveBadgeDefault(FMDBTool& db);
};

}  // namespace app
