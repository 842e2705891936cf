// Diagnostic lines at a level: what reaches standard error, and how a program sets its level.
#include "port/PortLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Restores the process's level and VEXO_LOG_LEVEL after each case.
class PortLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = port::GetLogLevel();
    unsetenv("VEXO_LOG_LEVEL");
  }
  void TearDown() override {
    unsetenv("VEXO_LOG_LEVEL");
    port::SetLogLevel(saved_);
  }
  static std::string Printed(int level) {
    ::testing::internal::CaptureStderr();
    port::Logf(level, "line at %d\n", level);
    return ::testing::internal::GetCapturedStderr();
  }
  int saved_ = port::kLogDebug;
};

TEST_F(PortLogTest, LibrariesPrintEveryLevelUntilAProgramLowersIt) {
  EXPECT_EQ(port::GetLogLevel(), port::kLogDebug);
  EXPECT_EQ(Printed(port::kLogDebug), "line at 3\n");
  port::SetLogLevel(port::kLogWarning);
  EXPECT_EQ(Printed(port::kLogError), "line at 0\n");
  EXPECT_EQ(Printed(port::kLogWarning), "line at 1\n");
  EXPECT_EQ(Printed(port::kLogInfo), "");
  EXPECT_EQ(Printed(port::kLogDebug), "");
}

// A program's status line (redrawn after '\r', no newline) is never cut into: the next line
// printed starts on a line of its own, once; a line that is not printed changes nothing.
TEST_F(PortLogTest, ALineAfterAStatusLineStartsOnANewLine) {
  port::SetLogLevel(port::kLogWarning);
  port::SetStatusLineShown(true);
  EXPECT_EQ(Printed(port::kLogInfo), "");
  EXPECT_EQ(Printed(port::kLogWarning), "\nline at 1\n");
  EXPECT_EQ(Printed(port::kLogWarning), "line at 1\n");
  port::SetStatusLineShown(true);
  port::SetStatusLineShown(false);
  EXPECT_EQ(Printed(port::kLogError), "line at 0\n");
  // A program's own line (a result, under --quiet too) prints whatever the level, on a line of
  // its own only when a status line is shown: no empty line when none was drawn.
  port::SetLogLevel(port::kLogError);
  auto said = [] {
    ::testing::internal::CaptureStderr();
    port::Sayf("said %d\n", 7);
    return ::testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(said(), "said 7\n");
  port::SetStatusLineShown(true);
  EXPECT_EQ(said(), "\nsaid 7\n");
  EXPECT_EQ(said(), "said 7\n");
}

TEST_F(PortLogTest, CommandLevelFromVerbosityOrEnvironment) {
  struct Case {
    const char* env;  // VEXO_LOG_LEVEL, or null
    int verbosity;
    int level;
  };
  const Case cases[] = {
      {nullptr, 0, port::kLogWarning}, {nullptr, 1, port::kLogInfo}, {nullptr, 5, port::kLogDebug},
      {"0", 2, port::kLogError},       {"3", 0, port::kLogDebug},    {"9", 0, port::kLogDebug},
      {"-1", 0, port::kLogError},      {"loud", 1, port::kLogInfo},  {"", 0, port::kLogWarning},
  };
  for (const Case& c : cases) {
    if (c.env) setenv("VEXO_LOG_LEVEL", c.env, 1);
    else unsetenv("VEXO_LOG_LEVEL");
    port::SetCommandLogLevel(c.verbosity);
    EXPECT_EQ(port::GetLogLevel(), c.level) << (c.env ? c.env : "(unset)") << " -v x" << c.verbosity;
  }
}

}  // namespace
