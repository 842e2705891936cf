// The vexo client as a process: a closed pipe on its output is an error on that write, never
// the end of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ui/view/Application.h"

namespace {

class ClientProcessTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
  }
};

TEST_F(ClientProcessTest, OutputToAPipeNobodyReadsDoesNotEndTheRun) {
#if !defined(VEXO_CLIENT_APP)
  GTEST_SKIP() << "the client is not built";
#else
  // The reader of the client's standard output has gone before the client writes its last
  // line: without SIGPIPE ignored the client dies of the signal (status 141).
  const std::vector<std::string> argv{
      "bash", "-c", "set -o pipefail; env VEXO_HOME=\"$1\" \"$0\" --offscreen --quit-after 1 | exit 0", VEXO_CLIENT_APP,
      home_ + "/client"};
  EXPECT_EQ(uitest::runProgram(argv), 0);
#endif
}

}  // namespace
