// Shared fixture of the platform-layer tests: a private $VEXO_HOME per test and the main run
// loop bound to the test's thread; file modes and listings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ByteFiles.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "ui/Value.h"

namespace uitest {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<testsupport::TempDir> homeDir_;
  std::string home_;
};

// From tests/support: a program run to its end (its exit status), a file's bytes as text (""
// when unreadable) and a file written whole.
inline int runProgram(const std::vector<std::string>& argv) { return testsupport::RunProgram(argv); }
inline bool writeBytes(const std::string& path, const std::string& bytes) {
  return testsupport::WriteFileText(path, bytes);
}
inline std::string readBytes(const std::string& path) { return testsupport::ReadFileText(path); }

// Permission bits of a path (0 when missing).
unsigned fileMode(const std::string& path);

// Every regular file below root.
std::vector<std::string> filesBelow(const std::string& root);

}  // namespace uitest
