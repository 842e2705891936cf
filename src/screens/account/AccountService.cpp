/*
 * Turns form input into signed requests, boils the reply down to one integer and keeps the account
 * in the keychain. login and registerAccount take host and client identifier from the settings,
 * hash the password, sign the raw fields and only then percent-encode them into the query. The
 * reply passes through replyCode to the completion, and the message functions turn a refusal into
 * text. The class holds no state of its own.
 */
#include "screens/account/AccountService.h"

#include <cctype>
#include <climits>
#include <utility>

#include "app/toolbox/StringMD5.h"
#include "screens/account/AccountSettings.h"
#include "ui/Keychain.h"

namespace screens {

namespace {

// Puts nothing between the parts, so their order alone shapes the signed text.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// The target is appended as it is: it has to start with a slash and be percent-encoded already.
ui::HttpRequest post(const std::string& host, std::string target) {
  ui::HttpRequest r;
  r.method = "POST";
  r.url = "http://" + host + target;
  r.headers.emplace_back("Content-Type", "text/xml");
  return r;
}

}  // namespace

std::string AccountService::passwordDigest(std::string_view password) { return app::StringMD5::md5(password); }

// Signs the user name, the digest, the word "login" and the client identifier in this order;
// another order gives another signature.
std::string AccountService::loginSignature(std::string_view user, std::string_view digest, std::string_view clientId) {
  return app::StringMD5::md5(joined({user, digest, "login", clientId}));
}

std::string AccountService::registerSignature(std::string_view user, std::string_view digest, std::string_view email,
                                              std::string_view clientId) {
  return app::StringMD5::md5(joined({user, digest, email, "reg", clientId}));
}

std::string AccountService::percentEncode(std::string_view value) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // The bytes are taken as unsigned because a negative char is not allowed in isalnum and would
  // index outside kHex. A character of several UTF-8 bytes becomes several %XX groups.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: "+" is 0x2B, so 2 and 11 pick "2" and "B" and the result is "%2B".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Encoding happens here, after the signature was made from the raw values. Values encoded by the
// caller would have their "%" encoded a second time.
std::string AccountService::loginTarget(std::string_view user, std::string_view digest, std::string_view sign) {
  return std::string(kPath) + "?action=login&username=" + percentEncode(user) + "&password=" + percentEncode(digest) +
         "&action=login&sign=" + percentEncode(sign);
}

std::string AccountService::registerTarget(std::string_view user, std::string_view digest, std::string_view email,
                                           std::string_view sign) {
  return std::string(kPath) + "?action=reg&username=" + percentEncode(user) + "&password=" + percentEncode(digest) +
         "&email=" + percentEncode(email) + "&action=reg&sign=" + percentEncode(sign);
}

ui::HttpRequest AccountService::loginRequest(const std::string& host, const std::string& clientId,
                                             const std::string& user, const std::string& password) {
  // The digest is computed once and used for both the signature and the query, so the two agree.
  const std::string digest = passwordDigest(password);
  return post(host, loginTarget(user, digest, loginSignature(user, digest, clientId)));
}

ui::HttpRequest AccountService::registerRequest(const std::string& host, const std::string& clientId,
                                                const std::string& user, const std::string& email,
                                                const std::string& password) {
  const std::string digest = passwordDigest(password);
  return post(host, registerTarget(user, digest, email, registerSignature(user, digest, email, clientId)));
}

// For " -2\n" the space is skipped, the sign noted, 2 read and the line break ends the loop,
// giving -2. An empty body, a lone "-" or a page of text gives 0.
int AccountService::replyValue(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
  bool negative = false;
  if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
    negative = body[i] == '-';
    ++i;
  }
  long long v = 0;
  for (; i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])); ++i) {
    v = v * 10 + (body[i] - '0');
    // The cap is one above INT_MAX so that INT_MIN can still be reached after the sign is applied:
    // "99999999999" ends as 2147483647 and "-99999999999" as -2147483648. Capping at each digit
    // also keeps v * 10 within long long, however many digits come.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

int AccountService::replyCode(const ui::HttpResponse& response) {
  if (!response.ok() || response.status < 200 || response.status > 299) return 0;
  const std::string text = response.text();
  return replyValue(text);
}

// The completion has to hold a function, since it is called without a test and an empty
// std::function throws. Host and client identifier are read for each request, so changed settings
// count from the next one.
uint64_t AccountService::login(const std::string& user, const std::string& password, Completion completion) {
  return ui::HttpClient::send(
      loginRequest(AccountSettings::accountHost(), AccountSettings::clientId(), user, password),
      [completion = std::move(completion)](const ui::HttpResponse& r) { completion(replyCode(r)); });
}

uint64_t AccountService::registerAccount(const std::string& user, const std::string& email, const std::string& password,
                                         Completion completion) {
  return ui::HttpClient::send(
      registerRequest(AccountSettings::accountHost(), AccountSettings::clientId(), user, email, password),
      [completion = std::move(completion)](const ui::HttpResponse& r) { completion(replyCode(r)); });
}

void AccountService::cancel(uint64_t id) { ui::HttpClient::cancel(id); }

std::optional<std::string> AccountService::loginMessage(int code) {
  switch (code) {
    case -1: return "用户不存在，或者被删除";
    case -2: return "密码错误";
    case -3: return "签名错误";
    default: return std::nullopt;
  }
}

// The codes are numbered separately from those of the login: -3 is a bad signature there and a
// name already taken here, so a code must go to the function of its own request.
std::optional<std::string> AccountService::registerMessage(int code) {
  switch (code) {
    case -1: return "用户名不合法";
    case -2: return "包含不允许注册的词语";
    case -3: return "用户名已经存在";
    case -4: return "Email 格式有误";
    case -5: return "Email 不允许注册";
    case -6: return "该 Email 已经被注册";
    case -7: return "签名错误";
    default: return std::nullopt;
  }
}

void AccountService::saveAuthorizeData(const std::string& user, const std::string& password) {
  ui::Keychain::setPassword(kKeychainService, kUserAccount, user);
  ui::Keychain::setPassword(kKeychainService, kPasswordAccount, password);
}

std::string AccountService::keychainUserName() {
  return ui::Keychain::password(kKeychainService, kUserAccount).value_or("");
}

std::string AccountService::keychainPassword() {
  return ui::Keychain::password(kKeychainService, kPasswordAccount).value_or("");
}

// With both items gone the two readers give "", so a caller that still needs the name reads it
// first, as logoutAccount does.
void AccountService::removeAuthorizeData() {
  ui::Keychain::removePassword(kKeychainService, kUserAccount);
  ui::Keychain::removePassword(kKeychainService, kPasswordAccount);
}

}  // namespace screens
