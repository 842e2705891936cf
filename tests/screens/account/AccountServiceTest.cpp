// The account protocol: the signed requests as the double's account service receives them, the
// reply codes, error pages and failed connections, and the keychain items.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "AccountTestSupport.h"
#include "app/data/AppSettings.h"
#include "app/toolbox/StringMD5.h"
#include "screens/account/AccountService.h"
#include "screens/account/AccountSettings.h"
#include "ui/Keychain.h"
#include "ui/UserDefaults.h"

namespace {

using screens::AccountService;
using vexo_double::FeedFault;

// Turns the service's callback calls into plain calls that return the reply code, so a test can
// compare it in one line.
class AccountServiceTest : public accounttest::AccountTest {
 protected:
  // Pumps the run loop until the callback has stored a code. A reply that doesn't come in time
  // fails the expectation and returns INT_MIN, a value none of the login or registration tests
  // expects, so the caller's comparison fails as well.
  int login(const std::string& user, const std::string& password) {
    std::optional<int> code;
    AccountService::login(user, password, [&](int c) { code = c; });
    EXPECT_TRUE(waitFor([&] { return code.has_value(); }));
    return code.value_or(INT_MIN);
  }
  int registerAccount(const std::string& user, const std::string& email, const std::string& password) {
    std::optional<int> code;
    AccountService::registerAccount(user, email, password, [&](int c) { code = c; });
    EXPECT_TRUE(waitFor([&] { return code.has_value(); }));
    return code.value_or(INT_MIN);
  }
};

TEST(AccountProtocol, SignaturesAndTargetsFollowTheFieldOrder) {
  const std::string digest = app::StringMD5::md5("secret1");
  EXPECT_EQ(AccountService::passwordDigest("secret1"), digest);
  // The signature is the MD5 of name, password digest, the action word and the client key, joined
  // in that order with no separator.
  const std::string sign = AccountService::loginSignature("tester1", digest, "vexo_client_signature_key");
  EXPECT_EQ(sign, app::StringMD5::md5("tester1" + digest + "login" + "vexo_client_signature_key"));
  // Here the key differs in its last letter alone, and on the next line the name does. Either
  // change must give another signature, so both are shown to go into the hash.
  EXPECT_NE(sign, AccountService::loginSignature("tester1", digest, "vexo_client_signature_kez"));
  EXPECT_NE(sign, AccountService::loginSignature("tester2", digest, "vexo_client_signature_key"));
  EXPECT_EQ(AccountService::loginTarget("tester1", digest, sign),
            "/api/mobilepost.php?action=login&username=tester1&password=" + digest + "&action=login&sign=" + sign);
  EXPECT_EQ(AccountService::registerSignature("u", "d", "e@x.org", "id"), app::StringMD5::md5("ude@x.orgregid"));
  // The "+" of the address has to become %2B, since form decoding reads a bare "+" as a space,
  // while "@" stays as it is.
  EXPECT_EQ(AccountService::registerTarget("u", "d", "a+b@x.org", "s"),
            "/api/mobilepost.php?action=reg&username=u&password=d&email=a%2Bb@x.org&action=reg&sign=s");
}

TEST(AccountProtocol, QueryValuesArePercentEncoded) {
  // An unescaped "&" would start a further parameter and could add a second action, so
  // "a&action=x" must lose both its "&" and its "=". A space becomes %20, not "+", and a character
  // outside ASCII is escaped byte by byte: 名 is the three UTF-8 bytes E5 90 8D.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain_Name-1.~", "plain_Name-1.~"}, {"a+b", "a%2Bb"},    {"100%", "100%25"},   {"a&action=x", "a%26action%3Dx"},
      {"two words", "two%20words"},         {"名", "%E5%90%8D"}, {"a@b.cn", "a@b.cn"},
  };
  for (const auto& c : cases) EXPECT_EQ(AccountService::percentEncode(c.in), c.out) << c.in;
}

TEST(AccountProtocol, ReplyIsReadAsALeadingInteger) {
  // Leading blanks and a sign are accepted and reading stops at the first character that is no
  // digit. Text without a leading number gives 0, and a number beyond the range of int is held at
  // the nearest limit, so 99999999999 gives INT_MAX rather than a wrapped value.
  const struct {
    const char* body;
    int value;
  } cases[] = {
      {"1", 1},    {"1000\n", 1000},         {"  42 and some text", 42}, {"-2", -2}, {"+7", 7}, {"", 0}, {"<html>", 0},
      {"abc1", 0}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(AccountService::replyValue(c.body), c.value) << c.body;

  ui::HttpResponse r;
  r.status = 200;
  r.body = ui::Data{'5'};
  EXPECT_EQ(AccountService::replyCode(r), 5);
  // This page begins with digits and would read as 404 by itself, so the result 0 shows that the
  // status is taken into account and not just the body.
  r.status = 404;
  const std::string page = "404 Not Found\n";
  r.body.assign(page.begin(), page.end());
  EXPECT_EQ(AccountService::replyCode(r), 0) << "an error page is no answer";
  // The body still holds the text of the 404 page, so here too 0 can't come from reading it.
  r.status = 0;
  r.error = ui::kHttpErrorCannotConnectToHost;
  EXPECT_EQ(AccountService::replyCode(r), 0);
}

TEST(AccountProtocol, RefusalCodesHaveTheirMessages) {
  EXPECT_EQ(AccountService::loginMessage(-1), "用户不存在，或者被删除");
  EXPECT_EQ(AccountService::loginMessage(-2), "密码错误");
  EXPECT_EQ(AccountService::loginMessage(-3), "签名错误");
  // Codes without a refusal text give an empty result, among them 0 for no answer and positive
  // account ids.
  for (int code : {0, 1, -4, 1000}) EXPECT_FALSE(AccountService::loginMessage(code)) << code;
  const char* reg[] = {"用户名不合法",     "包含不允许注册的词语", "用户名已经存在", "Email 格式有误",
                       "Email 不允许注册", "该 Email 已经被注册",  "签名错误"};
  // Index i stands for code -1 - i, so index 0 is -1 and index 6 is -7. A wrong signature is -7
  // here but -3 at login, so the two code tables can't be exchanged.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(AccountService::registerMessage(-1 - i), reg[i]);
  for (int code : {0, 5, -8}) EXPECT_FALSE(AccountService::registerMessage(code)) << code;
}

TEST_F(AccountServiceTest, LoginRepliesOfTheService) {
  EXPECT_EQ(login("tester1", "secret1"), 1000);
  EXPECT_EQ(login("tester1", "secret2"), -2);
  EXPECT_EQ(login("nobody1", "secret1"), -1);
  // Only the double's identifier changes. The client goes on signing with its own, so a name and
  // password that were accepted before now give -3 and not -2.
  double_->SetClientId("another_client_identifier");
  EXPECT_EQ(login("tester1", "secret1"), -3);
  // The client's identifier is a setting: matching the service's again signs correctly.
  ui::UserDefaults::standard().set(app::AppSettings::kAccountClientIdKey, ui::Value("another_client_identifier"));
  EXPECT_EQ(login("tester1", "secret1"), 1000);

  const auto log = accountRequests();
  // One request for each of the five logins above, the refused ones included.
  ASSERT_EQ(log.size(), 5u);
  const auto& r = log.front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.contentType, "text/xml");
  EXPECT_EQ(r.body, "");
  // The key list keeps order and repeats, so it shows the second "action", which a lookup by name
  // would not.
  EXPECT_EQ(r.QueryKeys(), (std::vector<std::string>{"action", "username", "password", "action", "sign"}));
  const std::string digest = app::StringMD5::md5("secret1");
  EXPECT_EQ(r.Query().at("password"), digest);
  // Signed with the built-in identifier, which the service knows.
  EXPECT_EQ(r.Query().at("sign"),
            app::StringMD5::md5("tester1" + digest + "login" + vexo_double::FeedDouble::kDefaultClientId));
  // Both passwords used above begin with "secret", so one search covers them: a password may
  // appear in a target only as its digest.
  for (const auto& each : log) EXPECT_EQ(each.target.find("secret"), std::string::npos) << each.target;
}

TEST_F(AccountServiceTest, RegistrationRepliesOfTheService) {
  // The cases run in order against one service and build on each other. The first registers
  // newuser1, which makes the second a taken name, and the last gets 1003 right after 1002 because
  // refused attempts use up no account id.
  const struct {
    const char* user;
    const char* email;
    int code;
  } cases[] = {
      {"newuser1", "new1@example.com", 1002},  // accepted: the next account id
      {"newuser1", "other@example.com", -3},   // the name is taken now
      {"myadmin1", "a1@example.com", -2},      // a word not allowed
      {"newuser2", "bad-address", -4},         // not an e-mail address
      {"newuser3", "x@blocked.example.org", -5}, {"newuser4", "tester1@example.com", -6},  // e-mail taken
      {"1digit", "d1@example.com", -1},                                                    // not a user name
      {"plus_user", "a+b%c@example.com", 1003},  // "+" and "%" survive the query
  };
  for (const auto& c : cases) EXPECT_EQ(registerAccount(c.user, c.email, "pass.word1"), c.code) << c.user;
  // The registered account logs in.
  EXPECT_EQ(login("newuser1", "pass.word1"), 1002);
  // Changed only after the cases, since each of them needs a matching signature to reach the check
  // it is about.
  double_->SetClientId("another_client_identifier");
  EXPECT_EQ(registerAccount("newuser9", "n9@example.com", "pass.word1"), -7);

  const auto log = accountRequests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().QueryKeys(),
            (std::vector<std::string>{"action", "username", "password", "email", "action", "sign"}));
  EXPECT_EQ(log.front().Query().at("email"), "new1@example.com");
  // Index 7 is the eighth case, plus_user. This holds as long as each case sends exactly one
  // request, so a case inserted before it shifts the index.
  EXPECT_EQ(log[7].Query().at("email"), "a+b%c@example.com");
  for (const auto& each : log) EXPECT_EQ(each.target.find("pass.word1"), std::string::npos) << each.target;
}

TEST_F(AccountServiceTest, ErrorPagesAndFailedConnectionsReadAsNoAnswer) {
  // All six kinds of failure must come out as 0, the value that also stands for a body without a
  // number.
  for (FeedFault fault : {FeedFault::NotFound, FeedFault::ServerError, FeedFault::HtmlError, FeedFault::Empty,
                          FeedFault::Reset, FeedFault::Refused}) {
    // The fault covers paths under "/api/" and is cleared after each round, so the next one starts
    // from a working service.
    double_->SetFault(fault, "/api/");
    EXPECT_EQ(login("tester1", "secret1"), 0) << vexo_double::FeedFaultName(fault);
    double_->ClearFaults();
  }
  // The fixture takes the place of the reply the service would work out. These credentials
  // normally give 1000, so 1 and later -2 can come only from the served text.
  double_->ServeFixture("/api/mobilepost.php", "replies/one-then-text.txt");
  EXPECT_EQ(login("tester1", "secret1"), 1);
  double_->ServeFixture("/api/mobilepost.php", "replies/minus-two.txt");
  EXPECT_EQ(login("tester1", "secret1"), -2);
}

TEST_F(AccountServiceTest, KeychainHoldsTheAccountUntilRemoved) {
  AccountService::saveAuthorizeData("tester1", "secret1");
  EXPECT_EQ(AccountService::keychainUserName(), "tester1");
  EXPECT_EQ(AccountService::keychainPassword(), "secret1");
  // Reading the item directly fixes the service and item names it is stored under. The screen
  // tests look it up by the same names, so a change to them must be made in both places.
  EXPECT_EQ(ui::Keychain::password("TornelKeyChain", "Password"), "secret1");
  AccountService::removeAuthorizeData();
  // After removal the two getters give empty strings, not a missing value.
  EXPECT_EQ(AccountService::keychainUserName(), "");
  EXPECT_EQ(AccountService::keychainPassword(), "");
}

TEST_F(AccountServiceTest, RequestsGoWhereTheSettingsSay) {
  auto& d = ui::UserDefaults::standard();
  // The fixture's set-up wrote the double's host into the settings.
  EXPECT_EQ(screens::AccountSettings::accountHost(), double_->host());
  // A client identifier of another form is not used: the built-in one signs instead.
  d.set(app::AppSettings::kAccountClientIdKey, ui::Value("bad id"));
  EXPECT_NE(screens::AccountSettings::clientId(), "bad id");
  // The stored "bad id" has six characters, so a length of 25 shows that another identifier has
  // taken its place.
  EXPECT_EQ(screens::AccountSettings::clientId().size(), 25u);
  // No login may follow in this test, because the host now falls back to the default and no longer
  // leads to the double.
  d.remove(app::AppSettings::kAccountHostKey);
  EXPECT_EQ(screens::AccountSettings::accountHost(), app::AppSettings::kDefaultAccountHost);
}

}  // namespace
