// What the settings screens need beyond the application core: the feedback service's host, the
// store identifier and review page, the maker's contact values (each read from the user
// defaults with a built-in value), the feedback request and its reply, and the version check
// made without holding the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ui/HttpClient.h"

namespace screens::settings {

class SettingsServices {
 public:
  // User-defaults keys.
  static constexpr const char* kFeedbackHostKey = "VexoFeedbackHost";
  static constexpr const char* kStoreIdKey = "VexoStoreId";
  static constexpr const char* kReviewURLKey = "VexoReviewURL";
  static constexpr const char* kContactEmailKey = "VexoContactEmail";
  static constexpr const char* kContactQQGroupKey = "VexoContactQQGroup";

  // Built-in values.
  static constexpr const char* kDefaultFeedbackHost = "u.vexo.net";
  static constexpr const char* kDefaultStoreId = "583726150";
  static constexpr const char* kReviewPath = "/WebObjects/MZStore.woa/wa/viewContentsUserReviews";
  static constexpr const char* kDefaultReviewHost = "store.vexo.net";
  static constexpr const char* kDefaultContactEmail = "service@vexo.net";
  static constexpr const char* kDefaultContactQQGroup = "176329854";
  static constexpr const char* kWebsiteText =
      "维索网是一个影视分享网站，汇集电影、电视剧、综艺和动漫，"
      "用户可以在线观看、离线下载和收藏喜爱的节目，并与好友分享观影心得。";

  static constexpr const char* kFeedbackPath = "/suggestCommit.action";

  SettingsServices() = delete;

  static std::string feedbackHost();
  // Digits only; the built-in one otherwise.
  static std::string storeId();
  // The store's review page of the application: the stored address when it is an http, https
  // or itms-apps one, else "itms-apps://<host>/WebObjects/.../viewContentsUserReviews?type=
  // Purple+Software&id=<store id>".
  static std::string reviewURL();
  static std::string contactEmail();
  static std::string contactQQGroup();

  // Every byte except A-Z a-z 0-9 - _ . ~ as "%XX".
  static std::string percentEncode(std::string_view text);

  struct Feedback {
    std::string advice;  // the suggestion as typed
    std::string phone, qq, email;
    std::string deviceVersion, systemVersion, uuid;
  };
  // "http://<feedback host>/suggestCommit.action?adviceContent=..&tp=..&qq=..&em=..
  // &deviceVersion=..&iOSVersion=..&UUID=.." with every value percent-encoded.
  static std::string feedbackURL(const Feedback& f);
  // The service accepted the suggestion: a 2xx reply whose body reads as the number 1 (leading
  // blanks skipped, the leading digits taken).
  static bool feedbackAccepted(const ui::HttpResponse& response);
  // Posts the suggestion (empty body, Content-Type text/xml); done runs on the main thread with
  // the service's verdict. Answers the request's id.
  static uint64_t sendFeedback(const Feedback& f, std::function<void(bool accepted)> done);

  // Asks the version feed whether a newer client exists; done runs on the main thread (no
  // answer within the settings' version-check bound, or a feed without exactly one minimum
  // and one newest version, count as "no").
  static uint64_t checkNewVersion(std::function<void(bool newer)> done);
};

}  // namespace screens::settings
