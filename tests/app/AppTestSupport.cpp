#include "AppTestSupport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "app/data/AppSettings.h"
#include "app/feeds/VersionInfoParser.h"
#include "app/shell/StatusBarToast.h"
#include "app/shell/TabBadge.h"
#include "app/shell/UsageStats.h"
#include "ui/Bundle.h"
#include "ui/EncryptedFileKeychain.h"
#include "ui/HttpClient.h"
#include "ui/Keychain.h"
#include "ui/Paths.h"
#include "ui/PropertyList.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace apptest {

void AppTest::SetUp() {
  UiTest::SetUp();
  ui::Keychain::setBackend(ui::EncryptedFileKeychain::inHome());
  resources_ = home_ + "/resources";
  ASSERT_TRUE(ui::Paths::createFolder(resources_));
  ui::Bundle::main().setResourcePathForTest(resources_);
}

void AppTest::TearDown() {
  // The run loop drops its timers with the test (UiTest): the animations still running and the
  // frame link that those timers drove go too, or every animation of a later test in the same
  // process would wait for a frame that never comes (its completion never runs).
  ui::Application::shared().resetForTest();
  app::StatusBarToast::setPresenter(nullptr);
  app::TabBadge::setPresenter(nullptr);
  app::UsageStats::setService(nullptr);
  app::VersionInfoParser::setPresenter(nullptr);
  ui::Bundle::main().setResourcePathForTest("");
  ui::Keychain::setBackend(nullptr);
  UiTest::TearDown();
}

void AppTest::setInfo(const ui::Dictionary& info) {
  ASSERT_TRUE(ui::PropertyList::writeFile(resources_ + "/Info.plist", ui::Value(info)));
}

namespace {

// A word for sh -c, quoted whole.
std::string shellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The length of NAME in a NAME=value entry; 0 where it is no such entry.
size_t nameLength(const std::string& entry) {
  size_t n = 0;
  while (n < entry.size() && (entry[n] == '_' || std::isalnum(static_cast<unsigned char>(entry[n])))) ++n;
  const bool named =
      n > 0 && n < entry.size() && entry[n] == '=' && !std::isdigit(static_cast<unsigned char>(entry[0]));
  return named ? n : 0;
}

}  // namespace

int runClientScript(const std::string& app, const std::string& dir, const std::string& home, const std::string& script,
                    const std::vector<std::string>& args, std::string& output,
                    const std::vector<std::string>& environment) {
  output.clear();
  if (app.empty()) return -1;
  std::string command;
  for (const std::string& entry : environment) {
    const size_t equals = nameLength(entry);
    EXPECT_NE(equals, 0u) << "not a NAME=value entry: " << entry;
    if (equals == 0) return -1;
    // The name stays unquoted, so the shell takes the word as an assignment.
    command += entry.substr(0, equals + 1) + shellQuoted(entry.substr(equals + 1)) + " ";
  }
  const std::string path = dir + "/steps.vxs";
  const std::string log = dir + "/client.log";
  EXPECT_TRUE(uitest::writeBytes(path, script));
  command += "VEXO_HOME=" + shellQuoted(home) + " exec " + shellQuoted(app) + " --offscreen";
  for (const std::string& a : args) command += " " + shellQuoted(a);
  command += " --script " + shellQuoted(path) + " >" + shellQuoted(log) + " 2>&1";
  const int status = uitest::runProgram({"sh", "-c", command});
  output = uitest::readBytes(log);
  return status;
}

std::string leakSuppressions(const std::string& dir, const std::vector<std::string>& patterns) {
  const std::string path = dir + "/lsan.supp";
  std::string lines;
  for (const std::string& p : patterns) lines += "leak:" + p + "\n";
  EXPECT_TRUE(uitest::writeBytes(path, lines)) << path;
  const char* options = std::getenv("LSAN_OPTIONS");
  const std::string kept = options && *options ? std::string(options) + ":" : std::string();
  return "LSAN_OPTIONS=" + kept + "suppressions=" + path;
}

std::vector<std::string> feedDoubleSettings(const std::string& host, const std::string& reachability) {
  std::vector<std::string> args{"--set", "VexoReachability=" + reachability};
  for (const char* key :
       {app::AppSettings::kCatalogueHostKey, app::AppSettings::kSearchHostKey, app::AppSettings::kImageHostKey}) {
    args.push_back("--set");
    args.push_back(std::string(key) + "=" + host);
  }
  args.push_back("--set");
  args.push_back(std::string(app::AppSettings::kCookieDomainKey) + "=127.0.0.1");
  return args;
}

bool updatingReferences() { return std::getenv("VEXO_UPDATE_REFERENCE") != nullptr; }

void expectMatchesReference(const std::string& shot, const std::string& reference, int tolerance,
                            double allowedFraction) {
  const ui::Image image = ui::Image::fromFile(shot);
  ASSERT_TRUE(image) << "no screenshot at " << shot;
  // Half size, upright or turned (a landscape screenshot is 960 x 640).
  const ui::Image half = image.scaledToPixels(image.pixelWidth() / 2, image.pixelHeight() / 2);
  if (updatingReferences()) {
    ASSERT_TRUE(half.writePNG(reference)) << reference;
    return;
  }
  const ui::Image expected = ui::Image::fromFile(reference);
  ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
  const double diff = ui::imageDifference(half, expected, tolerance);
  EXPECT_LE(diff, allowedFraction) << diff * 100 << "% of the pixels differ from " << reference << "; see " << shot;
}

namespace {

// Launches send the version check, and a case may end before its answer comes, so a request can
// still be on its way when the program ends. The HTTP client then has to end before the process
// tears Qt down: its own end-of-process fallback runs after the statics that Qt's network code
// made during the requests are gone, and a request it still ends then reads freed state. So every
// application test program ends the client once its last case has run, as the client does when it
// terminates.
class EndHttpClientAtTheEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!ui::HttpClient::closeForExit(30)) std::fprintf(stderr, "app tests: the HTTP client did not end in 30 s\n");
  }
};

[[maybe_unused]] ::testing::Environment* const kEndHttpClient =
    ::testing::AddGlobalTestEnvironment(new EndHttpClientAtTheEnd);

}  // namespace

}  // namespace apptest
