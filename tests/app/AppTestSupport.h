// Fixture of the application-core tests: the platform layer's private home and main run loop,
// the keychain's encrypted file store inside that home, and a resources folder whose Info.plist
// gives the version the version check compares.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "app/shell/StatusBarToast.h"
#include "ui/Value.h"

namespace apptest {

class AppTest : public uitest::UiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes <home>/resources/Info.plist with these values and makes it the bundle's.
  void setInfo(const ui::Dictionary& info);
  std::string resources_;
};

// The vexo client program of this build ("" where it is not built), and why a test of this
// program cannot run it (nullptr where it can): SetUp skips with that reason. Under the thread
// sanitizer the client's Qt platform lacks the suppressions the test programs carry: the
// ThreadSanitizer tree leaves those test files out (vexo_test_folder's CLIENT list).
#if defined(VEXO_CLIENT_APP)
inline const char* const kClientApp = VEXO_CLIENT_APP;
#else
constexpr const char* kClientApp = "";
#endif
#if !defined(VEXO_CLIENT_APP)
constexpr const char* kNoClient = "the client is not built";
#elif defined(__SANITIZE_THREAD__)
constexpr const char* kNoClient = "the client runs in the other builds";
#else
constexpr const char* kNoClient = nullptr;
#endif

// One headless run of the client on a script: `APP --offscreen ARGS --script DIR/steps.vxs`
// with VEXO_HOME=HOME and the NAME=value entries of environment added to its environment,
// standard output and error kept in DIR/client.log and returned in output. The exit status (-1
// where app is empty or an environment entry has no NAME=).
int runClientScript(const std::string& app, const std::string& dir, const std::string& home, const std::string& script,
                    const std::vector<std::string>& args, std::string& output,
                    const std::vector<std::string>& environment = {});

// The LSAN_OPTIONS entry for a client's environment that excuses the leaks matching patterns
// (`leak:` patterns of the leak checker: a library, a function), written to DIR/lsan.supp; the
// options the tests run with are kept in front.
std::string leakSuppressions(const std::string& dir, const std::vector<std::string>& patterns);

// The settings that point the client's catalogue, search and image hosts and its cookie domain at
// the feed double on host, with the given reachability (wifi, wwan or none).
std::vector<std::string> feedDoubleSettings(const std::string& host, const std::string& reachability = "wifi");

// True when VEXO_UPDATE_REFERENCE is set: reference pictures are written, not compared.
bool updatingReferences();

// The screenshot at shot, scaled to half size, against the reference picture at reference: at
// most allowedFraction of the pixels may differ by more than tolerance channel steps (antialiasing).
// With VEXO_UPDATE_REFERENCE set the half-size picture is written as the reference instead.
void expectMatchesReference(const std::string& shot, const std::string& reference, int tolerance = 24,
                            double allowedFraction = 0.005);

// A status bar that records the messages shown on it; its slides end at once.
class RecordingToasts : public app::ToastPresenter {
 public:
  double statusBarHeight() override { return 20; }
  double keyWindowWidth() override { return 320; }
  int addLabel(const std::string& text, const app::ToastFrame&, const app::ToastStyle&) override {
    texts.push_back(text);
    return static_cast<int>(texts.size());
  }
  void animateHeight(int, double, double, std::function<void()> done) override {
    if (done) done();
  }
  void removeLabel(int) override {}
  std::vector<std::string> texts;
};

}  // namespace apptest
