#include "UiTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "port/PortTick.h"
#include "ui/DispatchQueue.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"

namespace uitest {

void UiTest::SetUp() {
  char tmpl[] = "/tmp/vexo-ui-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  home_ = tmpl;
  ui::Paths::setHomeForTest(home_);
  ASSERT_TRUE(ui::Paths::ensureFolders());
  ui::UserDefaults::resetStandardForTest();
  ui::RunLoop::initMainThread();
}

void UiTest::TearDown() {
  ui::RunLoop::resetForTest();
  EXPECT_TRUE(ui::DispatchQueue::waitForIdle(30));
  PortTickSetSourceForTest(nullptr);
  PortTickResetOffsetForTest();
  ui::UserDefaults::resetStandardForTest();
  ui::Paths::setHomeForTest("");
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

int runProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::string readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

unsigned fileMode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> filesBelow(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path().string());
  }
  return out;
}

}  // namespace uitest
