// Settings of the block-map HTTP downloader: built-in defaults, then the settings files (the
// downloader's two, then the application's own), and the local addresses to bind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace downloader {

// Every text setting, URL part and message is at most this many characters.
constexpr size_t kMaxText = 1023;
// Added request headers at most.
constexpr int kMaxAddHeaders = 1024;

struct conf_record {
  std::string default_filename = "default";  // output name when the URL names no file
  std::string http_proxy;                    // proxy URL for HTTP connections ("" none)
  std::vector<std::string> no_proxy;         // hosts reached without the proxy
  int strip_cgi_parameters = 1;              // cut the output name at '?'
  int save_state_interval = 10;              // seconds between periodic state-file saves
  int connection_timeout = 45;               // seconds without data before a connection closes
  int reconnect_delay = 20;                  // seconds a connection setup may take
  int num_connections = 1;                   // connections per download
  int buffer_size = 5120;                    // bytes per socket read
  int max_speed = 0;                         // bytes per second, 0 = no limit
  int verbose = 1;                           // message level: 0 quiet, 1 normal, 2 more
  int alternate_output = 0;                  // progress style of the front end
  std::vector<std::string> interfaces{""};   // local addresses to bind, in turn ("" any)
  size_t interface_next = 0;                 // the next one handed out
  int search_timeout = 10;                   // mirror search figures (kept, not used)
  int search_threads = 3;
  int search_amount = 15;
  int search_top = 3;
  int add_header_count = 0;  // how many of add_header go into each request
  std::vector<std::string> add_header = std::vector<std::string>(kMaxAddHeaders);
  std::string user_agent = "Axel 2.4 (Linux)";

  // The next local address of the ring (advances it).
  std::string next_interface();
};

// The application's own settings file: <Documents>/config/downloader.cfg.
std::string conf_settings_path();
// The downloader's settings files, read in this order before the application's own:
// "user/local/etc/axelrc" (relative to the working directory), then "$HOME/.axelrc" when HOME
// is set.
std::vector<std::string> conf_downloader_paths();

// Defaults, then the environment's proxy (http_proxy, else HTTP_PROXY), then the settings files
// (a later one wins, over the environment too). 1 on success, 0 when a file holds a bad line.
int conf_init(conf_record& conf);
// Reads one settings file over conf. 1 when the file is missing or read to its end, 0 on a bad
// line (one line "Error in FILE line N." on standard error).
int conf_loadfile(conf_record& conf, const std::string& path);
// Reads settings text (the body of a settings file; name is used in the error line).
int conf_loadtext(conf_record& conf, const std::string& text, const std::string& name);
// Rebuilds the interfaces ring from names or addresses separated by spaces or tabs; 1.
int parse_interfaces(conf_record& conf, const std::string& text);
// The IPv4 address text of a named network interface; 0 when it has none.
int get_if_ip(const std::string& name, std::string& address);

}  // namespace downloader
