/*
 * Serves a small HTTP site on a loopback address from fixture files and computed answers, and
 * misbehaves on demand. Start loads the data, opens the listener and launches the acceptor thread,
 * which gives each connection to a worker. The worker parses one request, lets Admin or Answer
 * build the reply, and closes. Accounts, sessions, links, faults and the request log are shared
 * under m_, which the methods called by Answer expect to be held. Fault setters wait for the
 * acceptor to confirm the change, and Stop shuts the sockets down to wake the workers before
 * joining them.
 */
#include "doubles/feed/FeedDouble.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace vexo_double {

namespace {

// Reading stops once this much has come without the blank line that ends a head; such a connection
// is closed with no reply and no log entry.
constexpr size_t kMaxHead = 64 * 1024;
// A larger Content-Length is lowered to this, which bounds what one worker collects.
constexpr size_t kMaxBody = 1024 * 1024;
// The bare angle brackets and ampersands keep any XML parser from accepting this text.
constexpr const char* kNotXml = "Service temporarily unavailable <<< this is not xml &&& ]]>\n";
constexpr const char* kHtmlErrorPage =
    "<!DOCTYPE html>\n<html><head><title>Error</title></head>\n"
    "<body><h1>Service busy</h1><p>The service cannot answer now. Please try again later.</p></body></html>\n";
constexpr const char* kNotImage = "GIF? no: these bytes are text that no image decoder takes.\n";

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Leaves *out untouched when the file cannot be opened.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// "dir/name.ext" -> "dir/name.zh.ext".
std::string ChineseVariant(const std::string& file) {
  const size_t slash = file.rfind('/');
  const size_t dot = file.rfind('.');
  // A dot before the last slash belongs to a directory, so "a.b/name" becomes "a.b/name.zh" and
  // the directory keeps its name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return file + ".zh";
  return file.substr(0, dot) + ".zh" + file.substr(dot);
}

bool SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error return in place of a SIGPIPE that would end the process.
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which bytes above 0x7f are where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Empty pieces are kept: "a||b" gives three, and an empty string gives one. The count of eight
// fields in a list line depends on this, since a field may be blank.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// Two lower-case digits per byte, high half first: 0xAF gives "af". The result is empty when the
// digest fails.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1) return std::string();
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

bool IsLowerHex32(const std::string& s) {
  return s.size() == 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Limits which request values FillSlots copies into a page: 1 to 200 letters, digits, dots,
// underscores or hyphens. Anything else leaves the slot empty.
bool IsPlainValue(const std::string& v) {
  return !v.empty() && v.size() <= 200 && std::all_of(v.begin(), v.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// Looks at each source character once, so the ampersands it writes are not escaped again.
// Apostrophes pass unchanged, so attribute values built with this need double quotes.
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The raw "key=value" pairs of a query in the order sent, not decoded.
std::vector<std::pair<std::string, std::string>> RawPairs(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  // Split would turn an empty query into one pair with an empty key.
  if (query.empty()) return out;
  for (const std::string& pair : Split(query, '&')) {
    const size_t eq = pair.find('=');
    // Only the first "=" divides: "a=b=c" gives "a" and "b=c", while "a" alone gives "a" with an
    // empty value.
    out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
  }
  return out;
}

std::vector<std::string> KeysOf(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> keys;
  for (const auto& p : pairs) keys.push_back(p.first);
  return keys;
}

// The first cookie with exactly this name wins; an absent cookie and an empty one both give an
// empty string.
std::string CookieValue(const std::string& cookieHeader, const std::string& name) {
  for (const std::string& part : Split(cookieHeader, ';')) {
    const std::string t = Trim(part);
    const size_t eq = t.find('=');
    if (eq != std::string::npos && t.substr(0, eq) == name) return t.substr(eq + 1);
  }
  return std::string();
}

// Decides which fixtures go through FillSlots. Other types, such as pictures, are sent byte for
// byte.
bool IsTextType(const std::string& contentType) {
  const std::string t = Lower(contentType);
  return t.rfind("text/", 0) == 0 || t.find("xml") != std::string::npos || t.find("javascript") != std::string::npos;
}

bool ReadNumber(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(s.c_str(), &end);
  // The whole text has to be the number, so "1.5s" is refused, although *out has been written by
  // then.
  return end && *end == '\0';
}

}  // namespace

// The names have to agree with FeedFaultName, so that a mode seen in the log can be sent back to
// the admin path. An unknown name leaves *fault unset, and the caller must not read it.
bool ParseFeedFault(const std::string& t, FeedFault* fault) {
  static const std::pair<const char*, FeedFault> kNames[] = {
      {"none", FeedFault::None},       {"404", FeedFault::NotFound}, {"500", FeedFault::ServerError},
      {"refused", FeedFault::Refused}, {"stall", FeedFault::Stall},  {"truncated", FeedFault::Truncated},
      {"nonxml", FeedFault::NonXml},   {"empty", FeedFault::Empty},  {"chinese", FeedFault::Chinese},
      {"html", FeedFault::HtmlError},  {"reset", FeedFault::Reset},  {"notimage", FeedFault::NotImage},
      {"slow", FeedFault::Slow},
  };
  for (const auto& [name, f] : kNames) {
    if (t == name) {
      *fault = f;
      return true;
    }
  }
  return false;
}

const char* FeedFaultName(FeedFault fault) {
  // Having no default label lets the compiler warn when a new fault is given no name here.
  switch (fault) {
    case FeedFault::None: return "none";
    case FeedFault::NotFound: return "404";
    case FeedFault::ServerError: return "500";
    case FeedFault::Refused: return "refused";
    case FeedFault::Stall: return "stall";
    case FeedFault::Truncated: return "truncated";
    case FeedFault::NonXml: return "nonxml";
    case FeedFault::Empty: return "empty";
    case FeedFault::Chinese: return "chinese";
    case FeedFault::HtmlError: return "html";
    case FeedFault::Reset: return "reset";
    case FeedFault::NotImage: return "notimage";
    case FeedFault::Slow: return "slow";
  }
  return "?";
}

std::vector<std::string> FeedRequestRecord::QueryKeys() const { return KeysOf(RawPairs(query)); }

// Keeps each request on one line, whatever bytes it carried: quotes and backslashes get a
// backslash, line ends become \n or \r, and other control bytes become hex, such as \x01 for the
// byte 1.
std::string FeedRequestRecord::LogLine() const {
  auto quoted = [](const std::string& s) {
    std::string out = "\"";
    // Read as unsigned so that UTF-8 bytes do not fall under the control-byte test; they are
    // written unchanged.
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c < 0x20 || c == 0x7f) {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        out += b;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  return method + " " + target + " status=" + std::to_string(status) + " fault=" + FeedFaultName(fault) +
         " cookie=" + quoted(cookie) + " content-type=" + quoted(contentType) + " body=" + quoted(body);
}

// Load errors are dropped here because a constructor has no way to return them. Start loads
// everything again and reports them.
FeedDouble::FeedDouble(std::string fixturesDir) {
  routes_.load(fixturesDir, nullptr);
  LoadData(nullptr);
}

// The threads use this object's members, so they have to be joined before those are destroyed.
FeedDouble::~FeedDouble() { Stop(); }

// After a start on port 0 this names the port the system chose, because OpenListener stores it in
// port_.
std::string FeedDouble::host() const { return ip_ + ":" + std::to_string(port_); }

// links.txt ("NAME VALUE"), account/users.txt ("NAME PASSWORD EMAIL"), search/rules.txt
// ("KEY=VALUE... -> LIST") and the list files it names ("total N" and "id|name|img|type|grade|
// kind|area|year" lines). Missing files are no error; a malformed line is.
bool FeedDouble::LoadData(std::string* error) {
  const std::string& dir = routes_.fixturesDir();
  auto fail = [&](const std::string& file, int line, const std::string& what) {
    if (error) *error = file + " line " + std::to_string(line) + ": " + what;
    return false;
  };
  // Everything is parsed into locals and moved into the members at the end, so a malformed line
  // leaves the earlier data whole.
  std::map<std::string, std::string> links;
  std::vector<Account> accounts;
  std::vector<SearchRule> rules;
  std::map<std::string, ListFile> lists;
  // A missing file yields no lines and counts as success. The number n includes blank lines and
  // comments, so that an error names the line as an editor shows it.
  auto eachLine = [&](const std::string& file, auto&& fn) {
    std::ifstream in(dir + "/" + file);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      // Tested before trimming, so "#" marks a comment only in the first column.
      if (!line.empty() && line[0] == '#') continue;
      line = Trim(line);
      if (line.empty()) continue;
      if (!fn(line, n)) return false;
    }
    return true;
  };
  if (!eachLine("links.txt", [&](const std::string& line, int n) {
        const size_t sp = line.find_first_of(" \t");
        if (sp == std::string::npos) return fail("links.txt", n, "NAME VALUE");
        // The value is all that follows the first blank, so it may contain blanks itself.
        links[line.substr(0, sp)] = Trim(line.substr(sp));
        return true;
      }))
    return false;
  if (!eachLine("account/users.txt", [&](const std::string& line, int n) {
        std::istringstream words(line);
        Account a;
        std::string password;
        if (!(words >> a.name >> password >> a.email)) return fail("account/users.txt", n, "NAME PASSWORD EMAIL");
        // Only the digest is kept, because the login request carries the MD5 of the password and
        // not the password.
        a.digest = Md5Hex(password);
        // Ids follow the file order: 1000, 1001 and so on. AccountAnswer continues the same series
        // for new accounts.
        a.id = 1000 + static_cast<int>(accounts.size());
        accounts.push_back(a);
        return true;
      }))
    return false;
  auto loadList = [&](const std::string& name, std::string* why) {
    // Several rules may name one list; it is read once.
    if (lists.count(name)) return true;
    const std::string file = "search/lists/" + name;
    // Unlike the other data files, a list named by a rule has to exist. Names with ".." are
    // refused so that the path stays below search/lists.
    if (name.find("..") != std::string::npos || !std::ifstream(dir + "/" + file)) {
      *why = "no list file " + file;
      return false;
    }
    ListFile list;
    const bool ok = eachLine(file, [&](const std::string& line, int n) {
      if (line.rfind("total ", 0) == 0) {
        // Skips the six characters of "total ": the line "total 240" declares 240 entries, however
        // few the file lists. SearchAnswer then repeats the entries to fill the pages.
        list.total = std::strtol(line.c_str() + 6, nullptr, 10);
        return true;
      }
      const auto f = Split(line, '|');
      if (f.size() != 8) {
        *why = file + " line " + std::to_string(n) + ": id|name|img|type|grade|kind|area|year";
        return false;
      }
      list.items.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
      return true;
    });
    if (ok) lists[name] = std::move(list);
    return ok;
  };
  if (!eachLine("search/rules.txt", [&](const std::string& line, int n) {
        const size_t arrow = line.find("->");
        if (arrow == std::string::npos) return fail("search/rules.txt", n, "KEY=VALUE... -> LIST");
        SearchRule r;
        r.list = Trim(line.substr(arrow + 2));
        std::istringstream words(line.substr(0, arrow));
        std::string w;
        while (words >> w) {
          const size_t eq = w.find('=');
          // "=x" has no key and is refused, whereas "key=" is allowed and asks for a parameter
          // that is present but empty.
          if (eq == std::string::npos || eq == 0) return fail("search/rules.txt", n, "KEY=VALUE... -> LIST");
          r.conditions[w.substr(0, eq)] = w.substr(eq + 1);
        }
        std::string why;
        if (!loadList(r.list, &why)) {
          if (error) *error = "search/rules.txt line " + std::to_string(n) + ": " + why;
          return false;
        }
        // Rules keep their file order, and SearchAnswer takes the first that holds, so narrow
        // rules have to stand above general ones.
        rules.push_back(std::move(r));
        return true;
      }))
    return false;
  std::lock_guard<std::mutex> g(m_);
  for (auto& [k, v] : links) links_.emplace(k, v);  // values set before Start stay
  // Replaces the whole table, so accounts registered before a new Start are gone after it.
  accounts_ = std::move(accounts);
  searchRules_ = std::move(rules);
  lists_ = std::move(lists);
  return true;
}

bool FeedDouble::Start(const std::string& ip, uint16_t port, std::string* error) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
    if (error) *error = "refusing to bind " + ip + ": only 127.0.0.0/8 addresses";
    return false;
  }
  std::string routesError;
  // Loads before the port is opened, so broken fixtures are reported without a listener ever
  // having existed.
  if (!routes_.load(routes_.fixturesDir(), &routesError) || !LoadData(&routesError)) {
    if (error) *error = routesError;
    return false;
  }
  ip_ = ip;
  port_ = port;
  // The first opening is done on the caller's thread, where a failure can still be returned; the
  // acceptor does not exist yet, so the two cannot collide.
  if (!OpenListener()) {
    if (error) *error = "cannot listen on " + ip + ":" + std::to_string(port);
    return false;
  }
  // Has to be cleared before the thread starts, because AcceptLoop ends as soon as it sees the
  // flag set.
  stopping_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

bool FeedDouble::OpenListener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  // Lets the port be bound again after a "refused" spell while old connections still linger on it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  inet_pton(AF_INET, ip_.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return false;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // With port 0 the system picks a port. Storing it makes host() correct and brings the listener
  // back on the same port after a "refused" fault.
  port_ = ntohs(a.sin_port);
  listenFd_ = fd;
  return true;
}

void FeedDouble::CloseListener() {
  // The exchange hands the descriptor to one caller only, so a second call finds -1 and does not
  // close a number that may already be reused.
  const int fd = listenFd_.exchange(-1);
  if (fd >= 0) close(fd);
}

// The order matters: wake the workers, end the acceptor, close the listener, shut down late
// connections, then join the workers.
void FeedDouble::Stop() {
  // Nothing to do when Start never succeeded or Stop has already run.
  if (!acceptor_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    // Set under m_ so that a thread between testing the flag and going to sleep on stopCv_ cannot
    // miss the notification.
    stopping_ = true;
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  stopCv_.notify_all();
  acceptor_.join();
  CloseListener();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> g(m_);
    // The acceptor may have taken a connection after the shutdowns above (it looks at stopping_
    // only between accepts): with the acceptor gone every live worker's socket is listed, and
    // each is shut down again so that no worker waits on a client that never sends or closes.
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    // Taken out of the member so that the joins below run without m_; each worker needs that lock
    // at the end of Serve to drop its socket.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
}

void FeedDouble::AcceptLoop() {
  // The listener is opened and closed on this thread only, so "refused" can come and go.
  while (!stopping_) {
    bool refused;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> g(m_);
      // Any "refused" entry closes the whole listener, whatever its path prefix, because a
      // connection is refused before a path is known.
      refused =
          std::any_of(faults_.begin(), faults_.end(), [](const auto& f) { return f.second == FeedFault::Refused; });
      // Read under the same lock as the faults, so confirming this number vouches for exactly the
      // faults seen in this turn.
      generation = faultGeneration_;
    }
    if (refused && listenFd_ >= 0) CloseListener();
    // When the port cannot be taken again, the turn ends before the generation is confirmed, so a
    // waiting setter keeps waiting while this is retried every 20 ms.
    if (!refused && listenFd_ < 0 && !OpenListener()) {
      std::fprintf(stderr, "feed double: cannot listen again on %s:%u: %s\n", ip_.c_str(), static_cast<unsigned>(port_),
                   std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    {
      std::lock_guard<std::mutex> g(m_);
      // Published only after the listener has been opened or closed; this is what WaitApplied
      // waits for.
      appliedGeneration_ = generation;
    }
    stopCv_.notify_all();
    // While connections are refused there is no socket to poll, so the loop sleeps on the
    // condition and looks again after at most 20 ms.
    if (listenFd_ < 0) {
      std::unique_lock<std::mutex> lk(m_);
      stopCv_.wait_for(lk, std::chrono::milliseconds(20));
      continue;
    }
    pollfd p{listenFd_, POLLIN, 0};
    // The 20 ms limit bounds how late a stop or a fault change is noticed when no client connects.
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Ended workers are collected when a new connection arrives and joined once m_ is free again.
    std::vector<Worker> finished;
    {
      std::lock_guard<std::mutex> g(m_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
          finished.push_back(std::move(*it));
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
      // Listed before the worker starts, so Stop can shut down a socket whose worker has not read
      // anything yet.
      openFds_.push_back(fd);
      // Shared between the thread and its list entry, because the entry may move inside the vector
      // while the thread runs.
      auto done = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back({std::thread([this, fd, done] {
                            Serve(fd);
                            done->store(true);
                          }),
                          done});
    }
    for (auto& w : finished) w.thread.join();
  }
}

// The last matching entry wins, and an empty prefix matches every path. After "500" for "/" and
// then "none" for "/api", a request for /api/x is answered normally and /x gets 500. The caller
// holds m_.
FeedFault FeedDouble::FaultFor(const std::string& path) const {
  FeedFault f = FeedFault::None;
  for (const auto& [prefix, fault] : faults_) {
    if (path.compare(0, prefix.size(), prefix) == 0) f = fault;
  }
  return f;
}

// Handles one connection from first byte to close: read the head, read the body, build the reply,
// log, send or misbehave, then release the socket. A connection carries one request.
void FeedDouble::Serve(int fd) {
  std::string in;
  char buf[4096];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos && in.size() < kMaxHead) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    // Searches the whole buffer each time, because the four bytes may be split between two reads.
    headEnd = in.find("\r\n\r\n");
  }
  FeedRequestRecord rec;
  std::string reply;
  bool stall = false, reset = false, slow = false, logged = false;
  if (headEnd != std::string::npos) {
    const std::string head = in.substr(0, headEnd);
    const size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t sp1 = first.find(' ');
    const size_t sp2 = first.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    // "GET /a?x=1 HTTP/1.1" gives the method "GET", the target "/a?x=1", the path "/a" and the
    // query "x=1". A line without a second space takes the rest as its target.
    rec.method = first.substr(0, sp1);
    if (sp1 != std::string::npos)
      rec.target = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    const size_t q = rec.target.find('?');
    rec.path = rec.target.substr(0, q);
    rec.query = q == std::string::npos ? "" : rec.target.substr(q + 1);
    size_t contentLength = 0;
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      const std::string line = head.substr(pos, e - pos);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const std::string name = Lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Repeated Cookie headers are joined with "; ", the separator CookieValue splits at.
        if (name == "cookie") rec.cookie += (rec.cookie.empty() ? "" : "; ") + value;
        if (name == "content-type") rec.contentType = value;
        if (name == "content-length")
          contentLength = std::min<size_t>(std::strtoull(value.c_str(), nullptr, 10), kMaxBody);
      }
      pos = e + 2;
    }
    // The reads for the head may already have brought part of the body, so the body starts with
    // what follows the blank line.
    rec.body = in.substr(headEnd + 4);
    while (rec.body.size() < contentLength) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      // A client that closes early leaves a short body; the request is still answered and logged.
      if (n <= 0) break;
      rec.body.append(buf, static_cast<size_t>(n));
    }
    if (rec.body.size() > contentLength) rec.body.resize(contentLength);

    Reply r;
    // Admin requests skip both the faults and the log, so a fault on every path cannot lock a test
    // out and the log holds client requests only. The exception is "refused", which closes the
    // listener to them as well.
    if (rec.path.rfind(kAdminPrefix, 0) == 0) {
      r = Admin(rec);
    } else {
      FeedFault fault;
      {
        std::lock_guard<std::mutex> g(m_);
        fault = FaultFor(rec.path);
      }
      rec.fault = fault;
      // Called for "stall" and "reset" too, so their side effects, such as a registration, happen
      // although the client gets no reply. The record then keeps its initial status.
      r = Answer(rec, fault);
      stall = fault == FeedFault::Stall;
      reset = fault == FeedFault::Reset;
      slow = fault == FeedFault::Slow;
      logged = true;
    }
    if (!stall && !reset) {
      rec.status = r.status;
      reply = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\nContent-Type: " + r.contentType +
              "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
      for (const std::string& h : r.headers) reply += h + "\r\n";
      reply += "Connection: close\r\n\r\n";
      // A truncated reply promises the whole body and ends half way.
      reply += rec.fault == FeedFault::Truncated ? r.body.substr(0, r.body.size() / 2) : r.body;
    }
    if (logged) {
      // Logged before anything is sent, so a client that has its reply finds the request in the
      // log already.
      std::lock_guard<std::mutex> g(m_);
      log_.push_back(rec);
      if (logStream_) {
        std::fprintf(logStream_, "%s\n", rec.LogLine().c_str());
        std::fflush(logStream_);
      }
    }
  }
  // Delays the finished reply by the stall time; Stop ends the wait early.
  if (slow) {
    std::unique_lock<std::mutex> lk(m_);
    stopCv_.wait_for(lk, std::chrono::duration<double>(stallSeconds_), [this] { return stopping_.load(); });
  }
  // Waits the stall time and then closes without having sent a byte.
  if (stall) {
    std::unique_lock<std::mutex> lk(m_);
    stopCv_.wait_for(lk, std::chrono::duration<double>(stallSeconds_), [this] { return stopping_.load(); });
  } else if (reset) {
    // Closing with a zero linger time sends a reset in place of the reply.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else if (!reply.empty() && SendAll(fd, reply)) {
    // Ends the sending side and reads on until the client closes. Closing with unread input could
    // make the system send a reset, which may cost the client the end of the reply.
    shutdown(fd, SHUT_WR);
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  std::lock_guard<std::mutex> g(m_);
  // Unlisting and closing happen under one lock, so Stop cannot shut down a number that has been
  // closed and given to another socket.
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  close(fd);
}

// Replaces {{host}}, {{?name}} for a query value and {{link:name}} for a stored link; an unknown
// name gives an empty text. Inserted values are not scanned again, so a slot inside a link's value
// stays as it is. Reads links_ directly, so the caller holds m_.
std::string FeedDouble::FillSlots(const std::string& text, const std::map<std::string, std::string>& query,
                                  bool xml) const {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("{{", pos);
    const size_t close = open == std::string::npos ? std::string::npos : text.find("}}", open + 2);
    // Without another complete slot the rest is copied unchanged, an unclosed "{{" included.
    if (close == std::string::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    const std::string slot = text.substr(open + 2, close - open - 2);
    std::string value;
    if (slot == "host") {
      value = host();
    } else if (slot.rfind('?', 0) == 0) {
      const auto it = query.find(slot.substr(1));
      if (it != query.end() && IsPlainValue(it->second)) value = it->second;
    } else if (slot.rfind("link:", 0) == 0) {
      const auto it = links_.find(slot.substr(5));
      if (it != links_.end()) value = it->second;
    } else {
      value = "{{" + slot + "}}";  // not a slot: left as it stands
    }
    out += xml ? XmlEscape(value) : value;
    pos = close + 2;
  }
  return out;
}

FeedDouble::Reply FeedDouble::Answer(const FeedRequestRecord& req, FeedFault fault) {
  // Held for the whole answer, so the service methods called below work on accounts, sessions and
  // lists without locking. They must not call setters or getters that lock m_, since this mutex is
  // not recursive.
  std::unique_lock<std::mutex> lock(m_);
  Reply r;
  std::string file, handler;
  std::map<std::string, std::string> query = req.Query();
  // An overridden path serves its fixture whatever the method and runs no handler. The content
  // type comes from the first route whose pattern fits the path; if none fits, the Reply's own
  // default stays.
  if (auto o = overrides_.find(req.path); o != overrides_.end()) {
    file = routes_.fixturesDir() + "/" + o->second;
    for (const FeedRoute& route : routes_.routes()) {
      if (FeedRoutes::matchPattern(route.pattern, req.path, nullptr)) {
        r.contentType = route.contentType;
        break;
      }
    }
  } else if (auto m = routes_.match(req.method, req.target)) {
    file = m->file;
    handler = m->handler;
    r.contentType = m->route->contentType;
  }
  if (fault == FeedFault::Chinese && !file.empty()) {
    const std::string zh = ChineseVariant(file);
    // Without a Chinese variant on disk the normal file is served.
    if (std::ifstream(zh)) file = zh;
  }
  bool answered = false;
  if (!handler.empty()) {
    answered = true;
    if (handler == "account") {
      // Only the body is taken over, so the content type set by the route stays.
      r.body = AccountAnswer(req).body;
    } else if (handler == "feedback") {
      r.body = FeedbackAnswer(req).body;
    } else if (handler == "comment") {
      r.body = CommentAnswer(req).body;
    } else if (handler == "verify") {
      Reply v = VerifyAnswer(file);
      r.status = v.status;
      r.body = v.body;
      // Carries the Set-Cookie line, without which the client could not present its session when
      // it posts a comment.
      r.headers = v.headers;
    } else if (handler == "suggest") {
      r.body = SuggestAnswer(req).body;
    } else if (handler == "search") {
      answered = SearchAnswer(req, &r);
    } else {
      r.status = 500;
      r.body = "unknown handler " + handler + "\n";
    }
    // An override of the path replaces a built-in answer's body too.
    if (overrides_.count(req.path)) answered = false;
  }
  if (!answered) {
    // Also the way out for a request no route matches: its file name is still empty, which gives
    // 404.
    if (file.empty() || !ReadFile(file, &r.body)) {
      r.status = 404;
    } else if (IsTextType(r.contentType)) {
      // Values are escaped only for XML types; in scripts and other text they go in as they are.
      r.body = FillSlots(r.body, query, Lower(r.contentType).find("xml") != std::string::npos);
    }
  }
  // Applied after the answer is built, so a login or registration has taken effect even if its
  // reply is replaced. "truncated", "stall", "reset" and "slow" change nothing here, because Serve
  // carries them out.
  switch (fault) {
    case FeedFault::NotFound: r.status = 404; break;
    case FeedFault::ServerError: r.status = 500; break;
    case FeedFault::NonXml: r.status = 200, r.body = kNotXml, r.contentType = "text/plain"; break;
    case FeedFault::Empty: r.status = 200, r.body.clear(); break;
    case FeedFault::HtmlError:
      r.status = 200, r.body = kHtmlErrorPage, r.contentType = "text/html; charset=utf-8";
      break;
    case FeedFault::NotImage: r.status = 200, r.body = kNotImage; break;  // the image's content type stays
    default: break;
  }
  // Every failure ends in the same short text. Dropping the headers means that a failed
  // verification picture hands out no session cookie.
  if (r.status != 200) {
    r.body = std::string(Reason(r.status)) + "\n";
    r.contentType = "text/plain";
    r.headers.clear();
  }
  return r;
}

// The account service: POST /api/mobilepost.php with the query
// action=login&username=U&password=MD5&action=login&sign=S or
// action=reg&username=U&password=MD5&email=E&action=reg&sign=S, where S is the MD5 of
// U + MD5 (+ E) + action + the client identifier. Answers a bare integer: the account id, or
// login -1 unknown user, -2 wrong password, -3 bad signature; registration -1 bad user name,
// -2 a word not allowed, -3 name taken, -4 bad e-mail, -5 e-mail not allowed, -6 e-mail taken,
// -7 bad signature; 0 for a request of another form.
FeedDouble::Reply FeedDouble::AccountAnswer(const FeedRequestRecord& req) {
  Reply r;
  // The raw pairs keep the order and the repeated "action" key, both of which belong to the
  // expected form; a map keyed by name could not show them.
  const auto pairs = RawPairs(req.query);
  const auto keys = KeysOf(pairs);
  // Values as the service's form decoding gives them ("%2B" is "+").
  auto value = [&](size_t i) { return FeedRoutes::parseQuery("v=" + pairs[i].second)["v"]; };
  const bool login = keys == std::vector<std::string>{"action", "username", "password", "action", "sign"} &&
                     value(0) == "login" && value(3) == "login";
  const bool reg = keys == std::vector<std::string>{"action", "username", "password", "email", "action", "sign"} &&
                   value(0) == "reg" && value(4) == "reg";
  if ((!login && !reg) || req.method != "POST") {
    r.body = "0";
    return r;
  }
  // User and digest stand at positions 1 and 2 in both forms. The signature follows at 4 for a
  // login and at 5 for a registration, whose e-mail is at 3.
  const std::string user = value(1), digest = value(2);
  if (login) {
    // Tested before the account is looked up, so a bad signature gives -3 even for an unknown
    // user.
    if (value(4) != Md5Hex(user + digest + "login" + clientId_)) {
      r.body = "-3";
      return r;
    }
    const auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.name == user; });
    if (it == accounts_.end()) {
      r.body = "-1";
    } else if (it->digest != digest) {
      r.body = "-2";
    } else {
      r.body = std::to_string(it->id);
    }
    return r;
  }
  const std::string email = value(3);
  // One letter and 4 to 14 further characters, 5 to 15 in all: "ab_12" passes, "ab12" is too
  // short.
  static const std::regex kName("^[a-zA-Z][0-9a-zA-Z_]{4,14}$");
  static const std::regex kEmail("^[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}$");
  // Only the searched text is lowered, so the word has to be given in lower case.
  auto has = [](const std::string& s, const char* word) { return Lower(s).find(word) != std::string::npos; };
  // The first failing test decides the answer, so the order counts: a taken name with a malformed
  // e-mail gives -3, not -4.
  if (value(5) != Md5Hex(user + digest + email + "reg" + clientId_)) {
    r.body = "-7";
  } else if (!IsLowerHex32(digest)) {
    r.body = "0";
  } else if (!std::regex_match(user, kName)) {
    r.body = "-1";
  } else if (has(user, "admin") || has(user, "vexo")) {
    // The words count anywhere and in any case, so "SuperAdmin" is refused here.
    r.body = "-2";
  } else if (std::any_of(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.name == user; })) {
    r.body = "-3";
  } else if (!std::regex_match(email, kEmail)) {
    r.body = "-4";
  } else if (has(email, "@blocked.")) {
    r.body = "-5";
  } else if (std::any_of(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.email == email; })) {
    r.body = "-6";
  } else {
    // Registered: the account logs in with the digest it was made with.
    Account a;
    a.name = user;
    a.email = email;
    // Counts on from the loaded accounts: with two in the table, the new one gets 1002. Ids stay
    // distinct because entries are only ever added between loads.
    a.id = 1000 + static_cast<int>(accounts_.size());
    a.digest = digest;
    accounts_.push_back(a);
    r.body = std::to_string(a.id);
  }
  return r;
}

// The feedback service: POST /suggestCommit.action with
// adviceContent=T&tp=P&qq=Q&em=E&deviceVersion=D&iOSVersion=V&UUID=U in this order; "1" when the
// keys stand so, the suggestion is not empty and the device id is 32 lower-case hex digits.
FeedDouble::Reply FeedDouble::FeedbackAnswer(const FeedRequestRecord& req) {
  Reply r;
  const auto pairs = RawPairs(req.query);
  const bool form = KeysOf(pairs) ==
                    std::vector<std::string>{"adviceContent", "tp", "qq", "em", "deviceVersion", "iOSVersion", "UUID"};
  // The form is tested first; only that guarantees the seven pairs which the indexes 0 and 6 rely
  // on.
  r.body = form && req.method == "POST" && !pairs[0].second.empty() && IsLowerHex32(pairs[6].second) ? "1" : "0";
  return r;
}

// The verification picture: a new session (cookie JSESSIONID) that remembers the code shown.
FeedDouble::Reply FeedDouble::VerifyAnswer(const std::string& imageFile) {
  Reply r;
  // Read before the session is made, so a missing picture leaves no session behind.
  if (imageFile.empty() || !ReadFile(imageFile, &r.body)) {
    r.status = 404;
    return r;
  }
  char id[40];
  // Multiplying by an odd number modulo 2^64 maps different counters to different values, so ids
  // do not repeat. "VX" and 16 hex digits make 18 characters, which fit the buffer.
  std::snprintf(id, sizeof id, "VX%016llX", static_cast<unsigned long long>(++sessionCounter_ * 2654435761ull));
  // The session keeps the code in force when its picture was served; a later SetVerifyCode affects
  // only later pictures.
  sessions_[id] = verifyCode_;
  r.headers.push_back(std::string("Set-Cookie: ") + kSessionCookie + "=" + id + "; Path=/");
  return r;
}

// The comment post: POST /action/reviewCommit.jsp?comment_txt=T&movId=I&userName=N&vCode=C with
// the session cookie of a verification picture. Answers a script whose alert carries the message.
FeedDouble::Reply FeedDouble::CommentAnswer(const FeedRequestRecord& req) {
  Reply r;
  // The message lands unescaped inside a quoted script string, so it must contain no double quote
  // and no line break.
  auto script = [](const std::string& message) {
    return "<script type=\"text/javascript\">alert(\"" + message + "\");history.go(-1);</script>\n";
  };
  const auto pairs = RawPairs(req.query);
  const auto query = req.Query();
  const auto session = sessions_.find(CookieValue(req.cookie, kSessionCookie));
  // The form has to be tested first, because the at calls further down throw when a name is
  // absent.
  if (req.method != "POST" || KeysOf(pairs) != std::vector<std::string>{"comment_txt", "movId", "userName", "vCode"}) {
    r.body = script("请求格式有误！");
  } else if (session == sessions_.end()) {
    r.body = script("验证码已过期，请刷新！");
  } else if (query.at("vCode") != session->second) {
    r.body = script("验证码错误！");
  } else if (query.at("comment_txt").empty()) {
    r.body = script("评论内容不能为空！");
  } else {
    sessions_.erase(session);  // a code serves one post
    r.body = script("评论发表成功，请等待审核。");
  }
  return r;
}

// Category pages and keyword searches: the first rule of search/rules.txt whose conditions all
// hold picks a list; kind (stp), area (ar) and year (ft) narrow it, the sort code (sb) orders
// it (1 newest year first, 3 best grade first, others as listed), and page np of ps entries
// (15 by default) is answered. False when no rule holds (the route's fixture files answer).
bool FeedDouble::SearchAnswer(const FeedRequestRecord& req, Reply* reply) {
  const auto query = req.Query();
  auto get = [&](const char* k) {
    const auto it = query.find(k);
    return it == query.end() ? std::string() : it->second;
  };
  const SearchRule* rule = nullptr;
  for (const SearchRule& r : searchRules_) {
    // Each condition needs its parameter in the query: "*" and "~" accept any non-empty value,
    // other conditions need an equal one. A rule without conditions holds for every request.
    const bool holds = std::all_of(r.conditions.begin(), r.conditions.end(), [&](const auto& c) {
      const auto it = query.find(c.first);
      if (it == query.end()) return false;
      return (c.second == "*" || c.second == "~") ? !it->second.empty() : it->second == c.second;
    });
    if (holds) {
      rule = &r;
      break;
    }
  }
  if (!rule) return false;
  // Cannot fail: LoadData accepts a rule only when its list has been loaded, and both are replaced
  // under one lock.
  const ListFile& list = lists_.at(rule->list);
  std::vector<ListItem> items;
  const std::string kind = get("stp"), area = get("ar"), year = get("ft");
  // A "~" condition keeps the entries whose names hold that query value.
  std::vector<std::string> holds;
  for (const auto& [key, want] : rule->conditions) {
    if (want == "~") holds.push_back(get(key.c_str()));
  }
  for (const ListItem& it : list.items) {
    if (std::any_of(holds.begin(), holds.end(),
                    [&](const std::string& h) { return it.name.find(h) == std::string::npos; }))
      continue;
    // An empty filter lets every entry pass; the filters that are set must all agree.
    if ((kind.empty() || it.kind == kind) && (area.empty() || it.area == area) && (year.empty() || it.year == year))
      items.push_back(it);
  }
  const int sort = std::atoi(get("sb").c_str());
  if (sort == 1) {
    // Years are compared as text, which orders years of equal length correctly. The stable sort
    // keeps the file's order among equal years.
    std::stable_sort(items.begin(), items.end(), [](const ListItem& a, const ListItem& b) { return a.year > b.year; });
  } else if (sort == 3) {
    std::stable_sort(items.begin(), items.end(), [](const ListItem& a, const ListItem& b) {
      // Compared as numbers, since as text "9.5" would stand above "10".
      return std::strtod(a.grade.c_str(), nullptr) > std::strtod(b.grade.c_str(), nullptr);
    });
  }
  const bool narrowed = !kind.empty() || !area.empty() || !year.empty();
  // The declared total describes the unfiltered list. Once kind, area or year narrows it, the
  // number of entries left is reported instead.
  const long total = (list.total >= 0 && !narrowed) ? list.total : static_cast<long>(items.size());
  long pageSize = std::atol(get("ps").c_str());
  // A missing, non-numeric, negative or too large size falls back to 15 entries.
  if (pageSize <= 0 || pageSize > 100) pageSize = 15;
  long page = std::atol(get("np").c_str());
  if (page <= 0) page = 1;
  if (page > 1000000) page = 1000000;  // far past any list, without overflowing the first index
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<search>\n  <videoitemtotal>" + std::to_string(total) +
                    "</videoitemtotal>\n";
  // Page 3 with 15 entries per page starts at index 30 and ends at 44.
  const long first = (page - 1) * pageSize;
  // Testing for an empty list here also keeps the remainder below from dividing by zero when a
  // total is declared but no entry matched.
  for (long k = first; k < std::min(total, first + pageSize) && !items.empty(); ++k) {
    // With 30 entries, index 31 falls on entry 1 in round 1: an id of 57 becomes 1000057 and the
    // name gets " 32" appended.
    const ListItem& it = items[static_cast<size_t>(k) % items.size()];
    const long round = k / static_cast<long>(items.size());
    // Past the listed entries the list repeats with new ids, so every entry of a long total differs.
    const std::string id = round == 0 ? it.id : std::to_string(std::atol(it.id.c_str()) + round * 1000000);
    const std::string name = round == 0 ? it.name : it.name + " " + std::to_string(k + 1);
    xml += "  <vx_data><id>" + XmlEscape(id) + "</id><name>" + XmlEscape(name) + "</name><img>" + XmlEscape(it.img) +
           "</img><type>" + XmlEscape(it.type) + "</type><dafen_num>" + XmlEscape(it.grade) +
           "</dafen_num></vx_data>\n";
  }
  xml += "</search>\n";
  reply->body = xml;
  return true;
}

// Suggestions: up to num names of the search lists holding the typed text, as
// <Rs v="name" n="count"/> entries.
FeedDouble::Reply FeedDouble::SuggestAnswer(const FeedRequestRecord& req) {
  Reply r;
  const auto query = req.Query();
  // An absent or empty text gives an empty result, although an empty string would be found in
  // every name.
  const std::string q = query.count("q") ? query.at("q") : std::string();
  long num = query.count("num") ? std::atol(query.at("num").c_str()) : 20;
  if (num <= 0 || num > 100) num = 20;
  std::vector<std::string> names;
  if (!q.empty()) {
    for (const auto& [file, list] : lists_) {
      for (const ListItem& it : list.items) {
        // A name found in several lists is offered once; the first place it is found in sets its
        // position.
        if (it.name.find(q) != std::string::npos && std::find(names.begin(), names.end(), it.name) == names.end())
          names.push_back(it.name);
      }
    }
  }
  if (names.size() > static_cast<size_t>(num)) names.resize(static_cast<size_t>(num));
  // The root's name must not start with "<Rs": the client cuts the reply at every "<Rs".
  r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result>\n";
  // The counts fall from the number of names to 1: three suggestions get 3, 2 and 1, so the first
  // has the highest.
  int n = static_cast<int>(names.size());
  for (const std::string& name : names)
    r.body += "<Rs v=\"" + XmlEscape(name) + "\" n=\"" + std::to_string(n--) + "\"/>\n";
  r.body += "</result>\n";
  return r;
}

// Runs on a worker thread without m_, because the setters called here lock it themselves. Setting
// "refused" this way still gets its reply, since this connection has already been accepted.
FeedDouble::Reply FeedDouble::Admin(const FeedRequestRecord& req) {
  Reply r;
  r.contentType = "text/plain; charset=utf-8";
  const std::string what = req.path.substr(std::strlen(kAdminPrefix));
  const auto q = req.Query();
  auto get = [&](const char* k) {
    const auto it = q.find(k);
    return it == q.end() ? std::string() : it->second;
  };
  if (what == "requests") {
    // Requests returns a copy, so m_ is free while the lines are put together.
    for (const FeedRequestRecord& rec : Requests()) r.body += rec.LogLine() + "\n";
  } else if (what == "clear-requests") {
    ClearRequests();
    r.body = "ok\n";
  } else if (what == "fault") {
    FeedFault f;
    // A missing mode arrives as an empty text, which is no fault name and gives 400. "none" is a
    // valid mode and overrides earlier faults under its prefix.
    if (!ParseFeedFault(get("mode"), &f)) {
      r.status = 400;
    } else {
      // Without a path the prefix is empty, and the fault covers every path outside the admin
      // ones.
      SetFault(f, get("path"));
      r.body = "ok\n";
    }
  } else if (what == "clear-faults") {
    ClearFaults();
    r.body = "ok\n";
  } else if (what == "stall") {
    double s = 0;
    if (!ReadNumber(get("seconds"), &s) || s < 0) {
      r.status = 400;
    } else {
      SetStallSeconds(s);
      r.body = "ok\n";
    }
  } else if (what == "serve") {
    const std::string path = get("path"), fixture = get("fixture");
    // Query paths start with "/", so another key could not match a request. ".." is refused to
    // keep the fixture inside its directory, while an empty fixture is allowed and lifts the
    // override.
    if (path.empty() || path[0] != '/' || fixture.find("..") != std::string::npos) {
      r.status = 400;
    } else {
      ServeFixture(path, fixture);
      r.body = "ok\n";
    }
  } else if (what == "link") {
    if (get("name").empty()) {
      r.status = 400;
    } else {
      SetLink(get("name"), get("value"));
      r.body = "ok\n";
    }
  } else if (what == "verify-code") {
    SetVerifyCode(get("code"));
    r.body = "ok\n";
  } else {
    r.status = 404;
  }
  if (r.status != 200) r.body = std::string(Reason(r.status)) + "\n";
  return r;
}

// Called with m_ held, after the fault list has changed. The wait releases the lock so that the
// acceptor can read the list. If two setters ask for generations 5 and 6, one turn confirming 6
// frees both.
void FeedDouble::WaitApplied(std::unique_lock<std::mutex>& lock) {
  const uint64_t want = ++faultGeneration_;
  // With no acceptor running there is nobody to confirm; the first turn after Start will read the
  // list anyway.
  if (!acceptor_.joinable()) return;
  stopCv_.wait_for(lock, std::chrono::seconds(5), [&] { return appliedGeneration_ >= want || stopping_; });
}

void FeedDouble::SetFault(FeedFault fault, const std::string& pathPrefix) {
  std::unique_lock<std::mutex> lock(m_);
  // Appended, never merged, so the newest entry outranks older ones that match the same path.
  faults_.emplace_back(pathPrefix, fault);
  WaitApplied(lock);
}

void FeedDouble::ClearFaults() {
  std::unique_lock<std::mutex> lock(m_);
  faults_.clear();
  WaitApplied(lock);
}

void FeedDouble::SetStallSeconds(double seconds) {
  std::lock_guard<std::mutex> g(m_);
  // A wait already under way keeps its old length; the next "stall" or "slow" request uses the new
  // one.
  stallSeconds_ = seconds;
}

void FeedDouble::ServeFixture(const std::string& path, const std::string& fixture) {
  std::lock_guard<std::mutex> g(m_);
  if (fixture.empty()) {
    overrides_.erase(path);
  } else {
    // The file is not looked for here: a wrong name shows up as 404 when the path is requested.
    overrides_[path] = fixture;
  }
}

void FeedDouble::SetLink(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> g(m_);
  // A trailing "*" sets every existing link whose name starts with the rest, and a lone "*" sets
  // them all. This form adds no link, whereas a plain name is added when missing.
  if (!name.empty() && name.back() == '*') {
    const std::string prefix = name.substr(0, name.size() - 1);
    for (auto& [k, v] : links_) {
      if (k.compare(0, prefix.size(), prefix) == 0) v = value;
    }
    return;
  }
  links_[name] = value;
}

std::string FeedDouble::Link(const std::string& name) const {
  std::lock_guard<std::mutex> g(m_);
  const auto it = links_.find(name);
  // An unknown name cannot be told from a link with an empty value.
  return it == links_.end() ? std::string() : it->second;
}

void FeedDouble::SetClientId(const std::string& id) {
  std::lock_guard<std::mutex> g(m_);
  // Part of every account signature, so a client that signs with another identifier gets -3 at
  // login and -7 at registration.
  clientId_ = id;
}

void FeedDouble::SetVerifyCode(const std::string& code) {
  std::lock_guard<std::mutex> g(m_);
  verifyCode_ = code;
}

std::vector<FeedRequestRecord> FeedDouble::Requests() const {
  std::lock_guard<std::mutex> g(m_);
  return log_;
}

std::vector<FeedRequestRecord> FeedDouble::RequestsTo(const std::string& pathPrefix) const {
  std::vector<FeedRequestRecord> out;
  // Iterates over the copy Requests made, so moving records out of it leaves the log intact.
  for (FeedRequestRecord& r : Requests()) {
    if (r.path.compare(0, pathPrefix.size(), pathPrefix) == 0) out.push_back(std::move(r));
  }
  return out;
}

void FeedDouble::ClearRequests() {
  std::lock_guard<std::mutex> g(m_);
  log_.clear();
}

void FeedDouble::SetLogStream(FILE* stream) {
  std::lock_guard<std::mutex> g(m_);
  // The stream stays the caller's: it is flushed after each line but not closed here, so it has to
  // stay open while requests are served. Null turns the written log off, and the records in memory
  // go on.
  logStream_ = stream;
}

}  // namespace vexo_double
