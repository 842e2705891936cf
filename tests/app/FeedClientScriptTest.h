// Fixture of the tests that run the client itself on a script against the feed double: the
// headless platform, the double on a loopback port in this process, and one client run per
// script with the client's hosts and cookie domain pointed at the double.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/data/AppSettings.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Application.h"

namespace apptest {

class FeedClientScriptTest : public AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    if (kNoClient) GTEST_SKIP() << kNoClient;
    ASSERT_TRUE(feed_.Start("127.0.0.1", 0));
  }
  void TearDown() override {
    feed_.Stop();
    AppTest::TearDown();
  }

  // The run's settings: the catalogue, search and image hosts and the cookie domain at the
  // double with this reachability (wifi, wwan or none), and the user, recommendation and
  // reachability hosts too.
  std::vector<std::string> feedSettings(const std::string& reachability = "wifi") const {
    std::vector<std::string> args = feedDoubleSettings(feed_.host(), reachability);
    for (const char* key :
         {app::AppSettings::kUserHostKey, app::AppSettings::kRecommendHostKey, app::AppSettings::kReachabilityHostKey})
      args.insert(args.end(), {"--set", std::string(key) + "=" + feed_.host()});
    return args;
  }

  // One client run of the script in the test's home, its output in output_; the exit status.
  int run(const std::string& script, const std::string& reachability = "wifi",
          const std::vector<std::string>& extraArgs = {}, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> args = feedSettings(reachability);
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return runClientScript(kClientApp, home_, home_, script, args, output_, environment);
  }

  // The run ended with status 0, the script passed and no sanitizer spoke.
  void expectCleanRun(int status) const {
    EXPECT_EQ(status, 0) << output_;
    EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  }

  vexo_double::FeedDouble feed_{VEXO_FEED_FIXTURES};
  std::string output_;
};

}  // namespace apptest
