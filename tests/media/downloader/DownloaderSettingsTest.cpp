// Downloader settings: defaults, the settings file's lines, the environment's proxy under the
// settings files, and the downloader's files read before the application's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "media/MediaTestSupport.h"
#include "media/downloader/DownloaderSettings.h"
#include "ui/Paths.h"

using downloader::conf_record;

namespace {

class DownloaderSettingsTest : public mediatest::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
  }
  void Write(const std::string& text) {
    ASSERT_TRUE(ui::Paths::createFolder(ui::Paths::documents() + "/config"));
    std::ofstream(downloader::conf_settings_path()) << text;
  }
};

TEST_F(DownloaderSettingsTest, DefaultsWithoutAFile) {
  conf_record c;
  ASSERT_EQ(downloader::conf_init(c), 1);
  EXPECT_EQ(c.default_filename, "default");
  EXPECT_EQ(c.http_proxy, "");
  EXPECT_TRUE(c.no_proxy.empty());
  EXPECT_EQ(c.strip_cgi_parameters, 1);
  EXPECT_EQ(c.save_state_interval, 10);
  EXPECT_EQ(c.connection_timeout, 45);
  EXPECT_EQ(c.reconnect_delay, 20);
  EXPECT_EQ(c.num_connections, 1);
  EXPECT_EQ(c.buffer_size, 5120);
  EXPECT_EQ(c.max_speed, 0);
  EXPECT_EQ(c.verbose, 1);
  EXPECT_EQ(c.add_header_count, 0);
  EXPECT_EQ(c.user_agent, "Axel 2.4 (Linux)");
  ASSERT_EQ(c.interfaces.size(), 1u);
  EXPECT_EQ(c.interfaces[0], "");
}

TEST_F(DownloaderSettingsTest, TheEnvironmentsProxyComesBeforeTheSettingsFiles) {
  struct Case {
    const char* what;
    const char* lower;  // http_proxy, null when unset
    const char* upper;  // HTTP_PROXY
    const char* file;   // the settings file, null for none
    const char* want;
  };
  const Case cases[] = {
      {"http_proxy alone", "http://127.0.0.9:3128", nullptr, nullptr, "http://127.0.0.9:3128"},
      {"HTTP_PROXY alone", nullptr, "http://127.0.0.7:3128", nullptr, "http://127.0.0.7:3128"},
      {"http_proxy first", "http://127.0.0.9:3128", "http://127.0.0.7:3128", nullptr, "http://127.0.0.9:3128"},
      {"a file without a proxy", "http://127.0.0.9:3128", nullptr, "num_connections = 2\n", "http://127.0.0.9:3128"},
      {"the file's proxy wins", "http://127.0.0.9:3128", nullptr, "http_proxy = http://127.0.0.8:8080\n",
       "http://127.0.0.8:8080"},
      // A file written when the environment's proxy had to be asked for still loads.
      {"a stored opt-in line", nullptr, "http://127.0.0.7:3128", "use_env_proxy = 1\n", "http://127.0.0.7:3128"},
      {"neither", nullptr, nullptr, "use_env_proxy = 0\n", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    if (k.lower) setenv("http_proxy", k.lower, 1);
    if (k.upper) setenv("HTTP_PROXY", k.upper, 1);
    std::remove(downloader::conf_settings_path().c_str());
    if (k.file) Write(k.file);
    conf_record c;
    ASSERT_EQ(downloader::conf_init(c), 1);
    EXPECT_EQ(c.http_proxy, k.want);
  }
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
}

TEST_F(DownloaderSettingsTest, LinesOfTheSettingsFile) {
  struct Case {
    const char* text;
    int conf_record::*field;
    int want;
  };
  const Case cases[] = {
      {"verbose = 2 # more\n", &conf_record::verbose, 2},
      {"num_connections=4\n", &conf_record::num_connections, 4},
      {"\tbuffer_size\t=  0x2000  \n", &conf_record::buffer_size, 8192},
      {"max_speed = fast\n", &conf_record::max_speed, 0},           // not a number: unchanged
      {"num_connections = 0\n", &conf_record::num_connections, 1},  // out of range: unchanged
      {"num_connections = -3\n", &conf_record::num_connections, 1},
      {"buffer_size = -1\n", &conf_record::buffer_size, 5120},
      {"no equals sign here\n", &conf_record::verbose, 1},  // ignored
      {"# verbose = 3\n", &conf_record::verbose, 1},
      {"speed_type = whatever\n", &conf_record::verbose, 1},
  };
  for (const Case& k : cases) {
    conf_record c;
    EXPECT_EQ(downloader::conf_loadtext(c, k.text, "t"), 1) << k.text;
    EXPECT_EQ(c.*(k.field), k.want) << k.text;
  }
}

TEST_F(DownloaderSettingsTest, TextsHeadersNoProxyAndBadKeys) {
  Write(
      "user_agent = vexo test agent\nno_proxy = a.example,b.example\nadd_header_count = 2\n"
      "add_header[i] = X-Test: 1\ninterfaces = 127.0.0.4 127.0.0.5\n");
  conf_record c;
  ASSERT_EQ(downloader::conf_init(c), 1);
  EXPECT_EQ(c.user_agent, "vexo test agent");
  EXPECT_EQ(c.no_proxy, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(c.add_header_count, 2);
  EXPECT_EQ(c.add_header[0], "X-Test: 1");
  EXPECT_EQ(c.add_header[1], "X-Test: 1");
  EXPECT_EQ(c.next_interface(), "127.0.0.4");
  EXPECT_EQ(c.next_interface(), "127.0.0.5");
  EXPECT_EQ(c.next_interface(), "127.0.0.4");

  Write("verbose = 1\nno_such_key = 3\n");
  EXPECT_EQ(downloader::conf_init(c), 0);
}

TEST_F(DownloaderSettingsTest, TheDownloadersFilesAreReadBeforeTheApplicationsOwn) {
  // "user/local/etc/axelrc" under the working directory, then "$HOME/.axelrc", then the
  // application's file: a later file wins, a bad line in any makes the start fail.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(m_home.c_str()), 0);
  ASSERT_TRUE(ui::Paths::createFolder(m_home + "/user/local/etc"));
  std::ofstream(m_home + "/user/local/etc/axelrc") << "num_connections = 7\nmax_speed = 1000\n";
  const char* oldHome = std::getenv("HOME");
  const std::string saved = oldHome ? oldHome : "";
  setenv("HOME", m_home.c_str(), 1);
  conf_record c;
  EXPECT_EQ(downloader::conf_init(c), 1);
  EXPECT_EQ(c.num_connections, 7);
  std::ofstream(m_home + "/.axelrc") << "num_connections = 9\n";
  EXPECT_EQ(downloader::conf_init(c), 1);
  EXPECT_EQ(c.num_connections, 9);
  EXPECT_EQ(c.max_speed, 1000);
  Write("num_connections = 4\n");
  EXPECT_EQ(downloader::conf_init(c), 1);
  EXPECT_EQ(c.num_connections, 4);
  std::ofstream(m_home + "/.axelrc") << "no_such_key = 1\n";
  EXPECT_EQ(downloader::conf_init(c), 0);
  const std::vector<std::string> files = downloader::conf_downloader_paths();
  EXPECT_EQ(files, (std::vector<std::string>{"user/local/etc/axelrc", m_home + "/.axelrc"}));
  setenv("HOME", saved.c_str(), 1);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(downloader::conf_settings_path(), ui::Paths::documents() + "/config/downloader.cfg");
}

TEST_F(DownloaderSettingsTest, InterfaceNamesBecomeAddresses) {
  std::string address;
  EXPECT_EQ(downloader::get_if_ip("lo", address), 1);
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(downloader::get_if_ip("no-such-if0", address), 0);
  conf_record c;
  downloader::parse_interfaces(c, "lo no-such-if0");
  EXPECT_EQ(c.interfaces, (std::vector<std::string>{"127.0.0.1", ""}));
  downloader::parse_interfaces(c, "");
  EXPECT_EQ(c.interfaces, (std::vector<std::string>{""}));
}

}  // namespace
