// Server addresses and tunables of the application core, read from the user defaults with
// built-in defaults: the catalogue, search, image, user, recommendation, account and feedback
// hosts, the cookie domain, the store page and review page, the account client identifier, the
// maker's contact values, the statistics key, the request time-outs and the four servers the
// engine is started with (query, registration, STUN, statistics).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

class AppSettings {
 public:
  // User-defaults keys.
  static constexpr const char* kCatalogueHostKey = "VexoCatalogueHost";  // lists, details, version, hot feeds
  static constexpr const char* kSearchHostKey = "VexoSearchHost";
  static constexpr const char* kImageHostKey = "VexoImageHost";
  static constexpr const char* kUserHostKey = "VexoUserHost";
  static constexpr const char* kRecommendHostKey = "VexoRecommendHost";
  static constexpr const char* kCookieDomainKey = "VexoCookieDomain";
  static constexpr const char* kReachabilityHostKey = "VexoReachabilityHost";
  static constexpr const char* kStorePageKey = "VexoStorePageURL";
  static constexpr const char* kUsageAppKeyKey = "VexoUsageAppKey";
  static constexpr const char* kFeedTimeoutKey = "VexoFeedTimeoutSeconds";
  static constexpr const char* kVersionCheckTimeoutKey = "VexoVersionCheckTimeoutSeconds";
  static constexpr const char* kDatabaseBusyTimeoutKey = "VexoDatabaseBusyTimeoutMs";
  static constexpr const char* kQueryServerKey = "VexoQueryServer";
  static constexpr const char* kRegServerKey = "VexoRegServer";
  static constexpr const char* kStunServerKey = "VexoStunServer";
  static constexpr const char* kStatServerKey = "VexoStatServer";
  static constexpr const char* kAccountHostKey = "VexoAccountHost";    // login and registration
  static constexpr const char* kFeedbackHostKey = "VexoFeedbackHost";  // suggestions
  static constexpr const char* kAccountClientIdKey = "VexoAccountClientId";
  static constexpr const char* kAppStoreHostKey = "VexoAppStoreHost";  // host of the review page
  static constexpr const char* kStoreIdKey = "VexoStoreId";            // the application's id in the store
  static constexpr const char* kContactEmailKey = "VexoContactEmail";
  static constexpr const char* kContactQQGroupKey = "VexoContactQQGroup";
  // Encipher the TCP links the engine opens to peers that offer it (off unless set true).
  static constexpr const char* kStreamEncryptionKey = "VexoStreamEncryption";

  // Built-in values (the system's own hosts keep their default ports).
  static constexpr const char* kDefaultCatalogueHost = "m.vexo.net";
  static constexpr const char* kDefaultSearchHost = "so.vexo.net";
  static constexpr const char* kDefaultImageHost = "img.vexo.net";
  static constexpr const char* kDefaultUserHost = "u.vexo.net";
  static constexpr const char* kDefaultRecommendHost = "re.vexo.net";
  static constexpr const char* kDefaultCookieDomain = "vexo.net";
  static constexpr const char* kDefaultReachabilityHost = "www.vexo.net";
  static constexpr const char* kDefaultStorePage = "https://www.vexo.net/app/vexo";
  static constexpr const char* kDefaultAccountHost = "passport.vexo.net";
  static constexpr const char* kDefaultFeedbackHost = "feedback.vexo.net";
  static constexpr const char* kDefaultAppStoreHost = "store.vexo.net";
  static constexpr const char* kDefaultStoreId = "600000001";
  static constexpr const char* kDefaultContactEmail = "service@vexo.net";
  static constexpr const char* kDefaultContactQQGroup = "80000001";
  static constexpr size_t kAccountClientIdLength = 25;
  static constexpr double kDefaultFeedTimeoutSeconds = 10;
  static constexpr double kDefaultVersionCheckTimeoutSeconds = 5;
  static constexpr int kDefaultDatabaseBusyTimeoutMs = 5000;

  AppSettings() = delete;

  // Hosts ("name" or "name:port"); a stored value that is not a plain host gives the default.
  static std::string catalogueHost();
  static std::string searchHost();
  static std::string imageHost();
  static std::string userHost();
  static std::string recommendHost();
  static std::string cookieDomain();
  static std::string reachabilityHost();
  static std::string storePageURL();
  static std::string usageAppKey();  // "" when none is set
  static std::string accountHost();
  static std::string feedbackHost();
  // The account requests' client identifier: 25 lower-case letters and underscores (a stored
  // value of another form gives the built-in one).
  static std::string accountClientId();
  static std::string appStoreHost();
  static std::string storeId();  // 1 to 20 digits
  // "itms-apps://<store host>/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=<store id>"
  static std::string reviewURL();
  // The about screen's contact rows: an e-mail address and a QQ group number (digits).
  static std::string contactEmail();
  static std::string contactQQGroup();
  // The engine's servers; the media bridge's built-in names by default.
  static std::string queryServer();
  static std::string regServer();
  static std::string stunServer();
  static std::string statServer();
  static double feedTimeoutSeconds();
  static double versionCheckTimeoutSeconds();
  static int databaseBusyTimeoutMs();
  // The stream-encryption switch: true for "1", "YES", "true" and the like; false otherwise.
  static bool streamEncryption();

  // "http://<host><path>"; "" when path does not start with "/".
  static std::string url(const std::string& host, std::string_view path);

  // A host name, IPv4 address or [IPv6] address, optionally followed by ":port".
  static bool isValidHost(std::string_view host);
};

}  // namespace app
