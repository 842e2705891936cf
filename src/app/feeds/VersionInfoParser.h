// The version check: the feed "versioninfo.xml" on the catalogue host names the minimum and the
// newest client; at launch an asynchronous check sends an outdated client to the store page at
// once (below the minimum) or offers the update in an alert (below the newest); the settings
// tab asks synchronously, with a short bound, whether a newer version exists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/HttpClient.h"

namespace app {

enum class VersionVerdict { Nothing, OfferUpdate, ForceUpdate };

// What the verdicts do on screen: the application object implements it (its showUpdateAlert).
class VersionUpdatePresenter {
 public:
  virtual ~VersionUpdatePresenter() = default;
  // Opens the application's store page (forced update: no alert).
  virtual void openStorePage(const std::string& url) = 0;
  // The alert "新版本提示" / "获取新版本，是否升级？" with the buttons "退出" and "升级"; "升级"
  // opens the store page.
  virtual void showUpdateAlert(const std::string& title, const std::string& message, const std::string& cancel,
                               const std::string& upgrade) = 0;
};

class VersionInfoParser {
 public:
  static constexpr const char* kFeedPath = "/versioninfo.xml";
  static constexpr const char* kAlertTitle = "新版本提示";
  static constexpr const char* kAlertMessage = "获取新版本，是否升级？";
  static constexpr const char* kAlertCancel = "退出";
  static constexpr const char* kAlertUpgrade = "升级";

  VersionInfoParser() = delete;

  // Starts the launch check and returns at once; the reaction runs on the main thread. done (if
  // given) runs after it with the verdict and the request's error (0 when a reply came).
  static void checkVersion(std::function<void(VersionVerdict, int error)> done = {});
  // Synchronous: YES when the application's version is below "newver". Waits at most the
  // settings' version-check time-out (on the main thread the run loop keeps turning meanwhile).
  static bool isExistNewVersion();

  // "minver" then "newver" of each "iphone" element, when present.
  static std::vector<std::string> parseXML(const ui::Data& data);
  // The verdict for an application version and the strings of parseXML: none unless exactly two.
  static VersionVerdict verdict(std::string_view appVersion, const std::vector<std::string>& versions);
  // <0, 0, >0 as a is older than, equal to or newer than b: dotted parts compared as numbers
  // ("1.10" is newer than "1.2.0"), missing parts count as 0, a part without digits as 0.
  static int compareVersions(std::string_view a, std::string_view b);

  static std::string appVersion();  // CFBundleShortVersionString
  static std::string feedURL();

  // nullptr goes back to the default: the store page through the desktop's browser, the alert
  // as a diagnostic line.
  static void setPresenter(std::shared_ptr<VersionUpdatePresenter> presenter);
};

}  // namespace app
