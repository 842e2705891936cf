// The vexo client as a process: a closed pipe on its output is an error on that write, never
// the end of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "support/ChildProcess.h"
#include "ui/view/Application.h"

namespace {

class ClientProcessTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
  }
};

TEST_F(ClientProcessTest, BrokenPipesAreIgnored) {
#if !defined(VEXO_CLIENT_APP)
  GTEST_SKIP() << "the client is not built";
#else
  // The running client's ignored signals, read once it has launched: SIGPIPE (13) is one, so a
  // socket or pipe whose reader has gone is an error on that write, never the end of the run.
  const std::string script =
      "out=\"$1/out\"; env VEXO_HOME=\"$1\" \"$0\" --offscreen --quit-after 30 >\"$out\" 2>/dev/null & pid=$!; "
      "for i in $(seq 300); do grep -q launched \"$out\" 2>/dev/null && break; sleep 0.1; done; "
      "grep SigIgn /proc/$pid/status; kill -TERM $pid; wait $pid";
  const std::string out = testsupport::ProgramOutput({"bash", "-c", script, VEXO_CLIENT_APP, home_});
  const size_t at = out.find("SigIgn:");
  ASSERT_NE(at, std::string::npos) << out;
  const unsigned long long ignored = std::stoull(out.substr(at + 7), nullptr, 16);
  EXPECT_TRUE(ignored & (1ull << (13 - 1))) << out;
#endif
}

}  // namespace
