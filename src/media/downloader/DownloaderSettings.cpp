// Downloader settings.
#include "media/downloader/DownloaderSettings.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ui/Paths.h"

namespace downloader {

namespace {

// Longest part of a line that is read (the rest of the line is skipped).
constexpr size_t kMaxLine = 100;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// "%i" of a number setting: decimal, 0x hexadecimal or 0 octal; false when it does not parse.
bool ParseInt(const std::string& text, long& out) {
  if (text.empty()) return false;
  // strtol sets ERANGE on overflow but leaves errno alone on success, so an old value has to be
  // cleared first.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  // Only a text without leading digits fails; what follows the number is ignored, so "10 s" gives
  // 10.
  if (end == text.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  out = v;
  return true;
}

// The member pointer lets one loop in ApplyLine store every number setting; a new one needs only a
// table row.
struct NumberKey {
  const char* name;
  int conf_record::*field;
  long lo, hi;  // values outside are refused like values that do not parse
};

// The lower bound of 1 keeps zero out of the intervals, the connection count and the buffer size,
// while max_speed accepts 0 because that means no limit.
const NumberKey kNumberKeys[] = {
    {"strip_cgi_parameters", &conf_record::strip_cgi_parameters, INT_MIN, INT_MAX},
    {"save_state_interval", &conf_record::save_state_interval, 1, 86400},
    {"connection_timeout", &conf_record::connection_timeout, 1, 86400},
    {"reconnect_delay", &conf_record::reconnect_delay, 1, 86400},
    {"num_connections", &conf_record::num_connections, 1, 64},
    {"buffer_size", &conf_record::buffer_size, 1, 16 << 20},
    {"max_speed", &conf_record::max_speed, 0, INT_MAX},
    {"verbose", &conf_record::verbose, INT_MIN, INT_MAX},
    {"alternate_output", &conf_record::alternate_output, INT_MIN, INT_MAX},
    {"search_timeout", &conf_record::search_timeout, INT_MIN, INT_MAX},
    {"search_threads", &conf_record::search_threads, INT_MIN, INT_MAX},
    {"search_amount", &conf_record::search_amount, INT_MIN, INT_MAX},
    {"search_top", &conf_record::search_top, INT_MIN, INT_MAX},
    {"add_header_count", &conf_record::add_header_count, 0, kMaxAddHeaders},
};

std::string Cut(const std::string& s) { return s.size() > kMaxText ? s.substr(0, kMaxText) : s; }

// One settings line; false for an unknown key.
bool ApplyLine(conf_record& conf, const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return true;  // no '=': ignored
  size_t b = 0;
  while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
  // The key ends at the first blank or '=', so "num_connections = 4" and "num_connections=4" name
  // the same key.
  size_t e = b;
  while (e < line.size() && line[e] != '=' && line[e] != ' ' && line[e] != '\t') ++e;
  const std::string key = line.substr(b, e - b);
  const std::string value = Trim(line.substr(eq + 1));
  if (key == "default_filename") conf.default_filename = Cut(value);
  else if (key == "http_proxy") conf.http_proxy = Cut(value);
  else if (key == "user_agent") conf.user_agent = Cut(value);
  else if (key == "no_proxy") {
    // Kept as its text for now; split into the host list once every file is read.
    conf.no_proxy.assign(1, Cut(value));
  } else if (key == "add_header[i]") {
    // Only the first add_header_count slots are written, so the line that sets the count has to be
    // read before this one; at a count of 0 nothing is stored.
    for (int i = 0; i < conf.add_header_count && i < kMaxAddHeaders; ++i) conf.add_header[i] = Cut(value);
  } else if (key == "speed_type" || key == "use_env_proxy") {
    // accepted and ignored (the environment's proxy is always taken; settings files written
    // when it had to be asked for still load)
  } else if (key == "interfaces") {
    parse_interfaces(conf, value);
  } else {
    for (const NumberKey& k : kNumberKeys) {
      if (key != k.name) continue;
      long v = 0;
      // A refused value keeps the earlier setting and the line still counts as good:
      // "num_connections = 100" is over 64, so the count stays as it was and reading goes on. Only
      // an unknown key makes the load fail.
      if (ParseInt(value, v) && v >= k.lo && v <= k.hi) conf.*(k.field) = static_cast<int>(v);
      return true;
    }
    return false;
  }
  return true;
}

// The no_proxy text becomes its list of hosts (split at ',').
void SplitNoProxy(conf_record& conf) {
  // ApplyLine leaves the whole text as the single element. Empty pieces are dropped, so
  // "a.com,,b.com" gives two hosts.
  const std::string text = conf.no_proxy.empty() ? std::string() : conf.no_proxy.front();
  conf.no_proxy.clear();
  if (text.empty()) return;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string host = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!host.empty()) conf.no_proxy.push_back(host);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace

// Hands out the addresses in rotation: with three entries the calls give 0, 1, 2, then 0 again.
// The position is shared state of the record, so each call changes what the next one returns.
std::string conf_record::next_interface() {
  if (interfaces.empty()) return std::string();
  const std::string& r = interfaces[interface_next % interfaces.size()];
  interface_next = (interface_next + 1) % interfaces.size();
  return r;
}

std::string conf_settings_path() { return ui::Paths::documents() + "/config/downloader.cfg"; }

std::vector<std::string> conf_downloader_paths() {
  std::vector<std::string> paths{"user/local/etc/axelrc"};
  if (const char* home = std::getenv("HOME")) {
    // The buffer bounds the path at kMaxText characters; snprintf cuts a longer one and still
    // terminates it.
    char path[kMaxText + 1];
    std::snprintf(path, sizeof(path), "%s/%s", home, ".axelrc");
    paths.push_back(path);
  }
  return paths;
}

int conf_loadtext(conf_record& conf, const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    // A '#' starts a comment anywhere in the line, even inside a value. Without one, find gives
    // npos and substr keeps the whole line. The comment goes first, so it does not count toward
    // kMaxLine.
    std::string line = raw.substr(0, raw.find('#'));
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    if (!ApplyLine(conf, line)) {
      std::fprintf(stderr, "Error in %s line %i.\n", name.c_str(), lineNo);
      return 0;
    }
  }
  return 1;
}

int conf_loadfile(conf_record& conf, const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return 1;  // a file that cannot be opened counts as empty
  std::ostringstream text;
  text << f.rdbuf();
  return conf_loadtext(conf, text.str(), path);
}

int conf_init(conf_record& conf) {
  // Starting from a fresh record keeps values of an earlier load from surviving a repeated call.
  conf = conf_record();
  const char* env = std::getenv("http_proxy");
  if (!env) env = std::getenv("HTTP_PROXY");
  if (env) conf.http_proxy = Cut(env);
  std::vector<std::string> files = conf_downloader_paths();
  files.push_back(conf_settings_path());
  // The order of the files sets their priority, since each is read over the same record. A bad
  // line stops at once and leaves conf partly filled, with no_proxy still unsplit, so a caller
  // must not use it after 0.
  for (const std::string& file : files)
    if (!conf_loadfile(conf, file)) return 0;
  // Splitting waits for the last file because a later no_proxy line replaces the earlier text as a
  // whole; hosts of several files are not merged.
  SplitNoProxy(conf);
  return 1;
}

int parse_interfaces(conf_record& conf, const std::string& text) {
  conf.interfaces.clear();
  conf.interface_next = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t e = i;
    while (e < text.size() && text[e] != ' ' && text[e] != '\t') ++e;
    if (e > i) {
      const std::string word = text.substr(i, e - i);
      std::string address;
      // A word that starts with a digit is taken as an address without a check; any other is
      // looked up as an interface name. A failed lookup leaves "", which is still added, so that
      // turn of the ring binds to no particular address.
      if (std::isdigit(static_cast<unsigned char>(word[0]))) address = Cut(word);
      else get_if_ip(word, address);
      conf.interfaces.push_back(address);
    }
    i = e;
  }
  // An empty setting still gives one "" entry, the same as the built-in default.
  if (conf.interfaces.empty()) conf.interfaces.push_back("");
  return 1;
}

int get_if_ip(const std::string& name, std::string& address) {
  address.clear();
  // The length limit leaves room for the terminating zero in ifr_name, which the memset below
  // supplies because the memcpy copies only the characters.
  if (name.empty() || name.size() >= IFNAMSIZ) return 0;
  // The socket is only a handle for the ioctl; nothing is sent through it.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  ifreq req;
  std::memset(&req, 0, sizeof(req));
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  req.ifr_addr.sa_family = AF_INET;
  int ok = 0;
  if (ioctl(fd, SIOCGIFADDR, &req) == 0) {
    sockaddr_in sin;
    // Copying the bytes out avoids reading a sockaddr through a pointer to a different type.
    std::memcpy(&sin, &req.ifr_addr, sizeof(sin));
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &sin.sin_addr, text, sizeof(text))) {
      address = text;
      ok = 1;
    }
  }
  close(fd);
  return ok;
}

}  // namespace downloader
