// FeedDouble: every service the screens call, on one loopback address: the catalogue, search,
// image, user (comments, verification code, comment post), recommendation, account and
// feedback services. Requests are answered from a fixture folder through FeedRoutes: fixture
// files, or built-in answers for the services that check what they are sent (the signed
// account POSTs, feedback, the comment post and its session cookie, search and suggestions
// from list files). Text fixtures may hold slots filled at serve time: {{host}} (this
// server's "IP:port"), {{?key}} (a query value) and {{link:NAME}} (a film link, settable at
// start so that detail feeds point at a film a test's seeding peer serves).
//
// Every request is logged (method, target with path and query, cookies, content type, body,
// the status answered and the fault applied) for tests to read in process, in a log file, or
// through the admin routes under "/_double/" that the standalone program also serves. Fault
// switches per path prefix: 404, 500, an HTML error page with status 200, a truncated body, a
// stall past the client's time-out, a connection reset, a refused connection, non-image bytes
// for an image, a reply that is not XML, an empty reply, the Chinese-named variant of a fixture,
// the usual reply late (after the stall's seconds).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/BuiltinKeys.h"
#include "doubles/feed/FeedRoutes.h"

namespace vexo_double {

enum class FeedFault {
  None,
  NotFound,
  ServerError,
  Refused,
  Stall,
  Truncated,
  NonXml,
  Empty,
  Chinese,
  HtmlError,
  Reset,
  NotImage,
  Slow,  // the usual answer, sent once the stall's seconds have passed
};

// "none", "404", "500", "refused", "stall", "truncated", "nonxml", "empty", "chinese", "html",
// "reset", "notimage", "slow".
bool ParseFeedFault(const std::string& text, FeedFault* fault);
const char* FeedFaultName(FeedFault fault);

struct FeedRequestRecord {
  std::string method;
  std::string target;       // path and query as sent
  std::string path;         // the target before "?"
  std::string query;        // the target after "?", as sent; "" when none
  std::string cookie;       // the Cookie header(s), "; "-joined; "" when none
  std::string contentType;  // the Content-Type header, "" when none
  std::string body;         // the request body ("" for none)
  int status = 0;           // what was answered (0: no answer: a stall, a reset or a refusal)
  FeedFault fault = FeedFault::None;

  // The query's values, percent-decoded; the first of a repeated key.
  std::map<std::string, std::string> Query() const { return FeedRoutes::parseQuery(query); }
  // The query's keys in the order sent (repeats kept).
  std::vector<std::string> QueryKeys() const;
  // One line: METHOD TARGET status=N fault=F cookie="..." content-type="..." body="..." (quotes,
  // backslashes and control bytes escaped).
  std::string LogLine() const;
};

class FeedDouble {
 public:
  static constexpr double kDefaultStallSeconds = 15;
  // The client identifier mixed into the account signatures, unless SetClientId changes it: the
  // client's own built-in default, so a client on its defaults passes the check.
  static constexpr const char* kDefaultClientId = vexo_keys::kAccountClientIdentifier;
  // The verification code the pictures of /action/verify.jsp stand for.
  static constexpr const char* kDefaultVerifyCode = "1234";
  static constexpr const char* kSessionCookie = "JSESSIONID";

  // fixturesDir holds routes.txt, links.txt and the fixture files.
  explicit FeedDouble(std::string fixturesDir);
  ~FeedDouble();
  FeedDouble(const FeedDouble&) = delete;
  FeedDouble& operator=(const FeedDouble&) = delete;

  // Binds ip:port (port 0: any free port) and starts serving. Refuses any address outside
  // 127.0.0.0/8, and fails when routes.txt or a list file cannot be read.
  bool Start(const std::string& ip = "127.0.0.1", uint16_t port = 0, std::string* error = nullptr);
  void Stop();

  uint16_t port() const { return port_; }
  // "127.0.0.K:port", the value for the client's host settings.
  std::string host() const;
  std::string url(const std::string& target) const { return "http://" + host() + target; }

  // Faults apply to request paths that start with pathPrefix ("" for all); the latest matching
  // switch wins. "refused" applies to the whole server (connections are refused until cleared;
  // the admin routes too). Both return once the listener follows the new switches.
  void SetFault(FeedFault fault, const std::string& pathPrefix = "");
  void ClearFaults();
  void SetStallSeconds(double seconds);
  // Serves the fixture file (relative to the fixture folder) for exactly this path, whatever the
  // route; "" goes back to the route.
  void ServeFixture(const std::string& path, const std::string& fixture);

  // The value of the slot {{link:name}}. A name ending in "*" sets every known link whose name
  // starts with the rest ("series-*"). Defaults come from links.txt.
  void SetLink(const std::string& name, const std::string& value);
  std::string Link(const std::string& name) const;
  void SetClientId(const std::string& id);
  void SetVerifyCode(const std::string& code);

  std::vector<FeedRequestRecord> Requests() const;
  // The logged requests whose path starts with pathPrefix.
  std::vector<FeedRequestRecord> RequestsTo(const std::string& pathPrefix) const;
  void ClearRequests();
  // Also print one line per request to this stream (the program's log); nullptr: none.
  void SetLogStream(FILE* stream);

  // The admin routes (not logged, no faults), for scripts and the standalone program:
  //   /_double/requests                 the log, one LogLine a line
  //   /_double/clear-requests           empties the log
  //   /_double/fault?mode=M[&path=P]    SetFault
  //   /_double/clear-faults             ClearFaults
  //   /_double/stall?seconds=S          SetStallSeconds
  //   /_double/serve?path=P[&fixture=F] ServeFixture
  //   /_double/link?name=N&value=V      SetLink
  //   /_double/verify-code?code=C       SetVerifyCode
  static constexpr const char* kAdminPrefix = "/_double/";

 private:
  struct Reply {
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string body;
    std::vector<std::string> headers;  // extra "Name: value" lines
  };
  struct Account {
    std::string name, digest, email;  // digest: MD5 of the password, as the client sends it
    int id = 0;
  };
  struct ListItem {
    std::string id, name, img, type, grade, kind, area, year;
  };
  struct ListFile {
    std::vector<ListItem> items;
    long total = -1;  // announced total when the list says so ("total N"); items repeat up to it
  };
  struct SearchRule {
    std::map<std::string, std::string> conditions;  // query key to the value it must have ("*": any non-empty)
    std::string list;                               // list file under search/lists/
  };

  bool LoadData(std::string* error);
  bool OpenListener();
  void CloseListener();
  void AcceptLoop();
  void Serve(int fd);
  FeedFault FaultFor(const std::string& path) const;
  void WaitApplied(std::unique_lock<std::mutex>& lock);
  Reply Answer(const FeedRequestRecord& req, FeedFault fault);
  Reply Admin(const FeedRequestRecord& req);
  std::string FillSlots(const std::string& text, const std::map<std::string, std::string>& query, bool xml) const;
  Reply AccountAnswer(const FeedRequestRecord& req);
  Reply FeedbackAnswer(const FeedRequestRecord& req);
  Reply VerifyAnswer(const std::string& imageFile);
  Reply CommentAnswer(const FeedRequestRecord& req);
  bool SearchAnswer(const FeedRequestRecord& req, Reply* reply);
  Reply SuggestAnswer(const FeedRequestRecord& req);

  FeedRoutes routes_;
  std::string ip_;
  uint16_t port_ = 0;
  std::atomic<int> listenFd_{-1};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex m_;
  std::condition_variable stopCv_;
  std::vector<std::pair<std::string, FeedFault>> faults_;
  uint64_t faultGeneration_ = 0;    // bumped by every change of the switches
  uint64_t appliedGeneration_ = 0;  // what the acceptor has applied to its listener
  std::map<std::string, std::string> overrides_;
  std::map<std::string, std::string> links_;
  std::string clientId_ = kDefaultClientId;
  std::string verifyCode_ = kDefaultVerifyCode;
  std::map<std::string, std::string> sessions_;  // session id to the code its picture showed
  uint64_t sessionCounter_ = 0;
  std::vector<Account> accounts_;
  std::vector<SearchRule> searchRules_;
  std::map<std::string, ListFile> lists_;
  double stallSeconds_ = kDefaultStallSeconds;
  std::vector<FeedRequestRecord> log_;
  FILE* logStream_ = nullptr;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;  // finished ones are joined as new connections come
  std::vector<int> openFds_;
};

}  // namespace vexo_double
