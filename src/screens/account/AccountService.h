// The account service: the signed login and registration requests, their integer replies and
// the messages of the refusal codes, and the account kept in the keychain.
//
// Both requests are POSTs with an empty body to one endpoint; the query carries the user name,
// the MD5 of the password (the password itself never travels), for a registration the e-mail
// address, and a signature: the MD5 of the fields, the action and the client identifier run
// together. The service answers with a bare decimal integer: above 0 is the account, below 0 a
// refusal. Requests run on the HTTP client's network thread; completions come on the main
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/HttpClient.h"

namespace screens {

class AccountService {
 public:
  static constexpr const char* kPath = "/api/mobilepost.php";
  // The keychain items of the signed-in account.
  static constexpr const char* kKeychainService = "TornelKeyChain";
  static constexpr const char* kUserAccount = "UserID";
  static constexpr const char* kPasswordAccount = "Password";

  AccountService() = delete;

  // 32 lower-case hexadecimal digits of the MD5 of the password's UTF-8 bytes.
  static std::string passwordDigest(std::string_view password);
  static std::string loginSignature(std::string_view user, std::string_view digest, std::string_view clientId);
  static std::string registerSignature(std::string_view user, std::string_view digest, std::string_view email,
                                       std::string_view clientId);

  // Every byte but letters, digits and - . _ ~ @ as %XX (upper-case hex), so "+", "%", "&"
  // and "=" reach the service as the user typed them.
  static std::string percentEncode(std::string_view value);
  // Path and query: action, username, password (the digest), [email,] action again, sign.
  static std::string loginTarget(std::string_view user, std::string_view digest, std::string_view sign);
  static std::string registerTarget(std::string_view user, std::string_view digest, std::string_view email,
                                    std::string_view sign);

  // The whole request for the host ("name" or "name:port") and client identifier.
  static ui::HttpRequest loginRequest(const std::string& host, const std::string& clientId, const std::string& user,
                                      const std::string& password);
  static ui::HttpRequest registerRequest(const std::string& host, const std::string& clientId, const std::string& user,
                                         const std::string& email, const std::string& password);

  // The reply body as a signed decimal integer: leading white space skipped, an optional sign,
  // digits up to the first other character (clamped to the int range); no number gives 0.
  static int replyValue(std::string_view body);
  // What a finished request answered: 0 for a failed request or a reply whose status is not
  // 2xx (an error page is no answer of the service), else replyValue of its body.
  static int replyCode(const ui::HttpResponse& response);

  // Sends with the account host and client identifier of the settings; the completion gets
  // replyCode on the main thread. Answers the request's id for cancel().
  using Completion = std::function<void(int code)>;
  static uint64_t login(const std::string& user, const std::string& password, Completion completion);
  static uint64_t registerAccount(const std::string& user, const std::string& email, const std::string& password,
                                  Completion completion);
  static void cancel(uint64_t id);

  // The message of a refusal code; none for 0, for success and for codes out of range.
  static std::optional<std::string> loginMessage(int code);
  static std::optional<std::string> registerMessage(int code);

  // The signed-in account in the keychain (never anywhere in clear). Results are not checked:
  // a failed write leaves the user signed out.
  static void saveAuthorizeData(const std::string& user, const std::string& password);
  static std::string keychainUserName();  // "" when none
  static std::string keychainPassword();  // "" when none
  static void removeAuthorizeData();
};

}  // namespace screens
