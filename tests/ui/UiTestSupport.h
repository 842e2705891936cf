// Shared fixture of the platform-layer tests: a private $VEXO_HOME per test, the main run
// loop bound to the test's thread, and helpers to run programs through an argument vector.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/Value.h"

namespace uitest {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string home_;
};

// Runs a program with arguments (no shell); answers its exit status, -1 when it could not run.
int runProgram(const std::vector<std::string>& argv);

bool writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);

// Permission bits of a path (0 when missing).
unsigned fileMode(const std::string& path);

// Every regular file below root.
std::vector<std::string> filesBelow(const std::string& root);

}  // namespace uitest
