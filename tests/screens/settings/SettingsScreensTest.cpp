// The settings tab and its pages driven as a user would (taps on the views by identifier) in a
// headless window: the switches' stored values, the mobile-network confirmation, the prompt
// and shake pages, the cache size and its cleaning after the confirmation only, the feedback
// form's checks and its request against a small HTTP server in the test, the version check
// against the feed double, and the about page's texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/data/FMDBTool.h"
#include "app/data/SettingsDefaults.h"
#include "app/shell/StatusBarToast.h"
#include "app/shell/UsageStats.h"
#include "doubles/feed/FeedDouble.h"
#include "screens/account/AccountScreens.h"
#include "screens/account/AccountService.h"
#include "screens/account/LoginViewController.h"
#include "screens/settings/AboutTableViewController.h"
#include "screens/settings/AdviceViewController.h"
#include "screens/settings/MoreTableViewController.h"
#include "screens/settings/PromptSettingsPages.h"
#include "screens/settings/SettingsServices.h"
#include "ui/ApplicationState.h"
#include "ui/Device.h"
#include "ui/DispatchQueue.h"
#include "ui/Reachability.h"
#include "ui/RunLoop.h"
#include "ui/Sound.h"
#include "ui/UserDefaults.h"
#include "ui/view/ActionSheet.h"
#include "ui/view/AlertView.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Keyboard.h"
#include "ui/view/NavigationController.h"
#include "ui/view/ViewFinder.h"
#include "ui/view/Window.h"

namespace {

using namespace screens::settings;
namespace fs = std::filesystem;

// One HTTP/1.1 exchange per connection: the request line, the headers and the body are kept;
// the reply is the status and body set beforehand. While replies are held (hold()), a request is
// read and kept but its reply waits for release(): the answer then comes after the step that
// sent the request has ended, as it does on a busy machine.
class TinyHttpServer {
 public:
  struct Seen {
    std::string method, target, contentType, body;
  };
  TinyHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { loop(); });
  }
  ~TinyHttpServer() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    released_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  void reply(int status, std::string body) {
    std::lock_guard<std::mutex> g(m_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }
  void hold() {
    std::lock_guard<std::mutex> g(m_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> g(m_);
      held_ = false;
    }
    released_.notify_all();
  }

 private:
  void loop() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      size_t headEnd = std::string::npos;
      while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      Seen s;
      if (headEnd != std::string::npos) {
        const std::string head = in.substr(0, headEnd);
        const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        s.method = head.substr(0, sp1);
        s.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t length = 0;
        std::string lower = head;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (size_t at = lower.find("\r\ncontent-type:"); at != std::string::npos) {
          const size_t from = head.find_first_not_of(' ', at + 15);
          s.contentType = head.substr(from, head.find("\r\n", from) - from);
        }
        if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
          length = std::stoul(head.substr(at + 17, head.find("\r\n", at + 17) - at - 17));
        s.body = in.substr(headEnd + 4);
        while (s.body.size() < length) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          s.body.append(buf, static_cast<size_t>(n));
        }
      }
      std::string out;
      {
        std::unique_lock<std::mutex> g(m_);
        seen_.push_back(s);
        released_.wait(g, [this] { return !held_ || stop_; });
        out = "HTTP/1.1 " + std::to_string(status_) +
              " X\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body_.size()) +
              "\r\nConnection: close\r\n\r\n" + body_;
      }
      (void)!::write(c, out.data(), out.size());
      ::close(c);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex m_;
  std::condition_variable released_;
  bool held_ = false;
  int status_ = 200;
  std::string body_ = "1";
  std::vector<Seen> seen_;
};

class SettingsScreensTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    ui::Device::setScreenHeightForTest(480);
    ui::EventInjector::freezeClock();
    ui::Application::shared().resetForTest();
    ui::Keyboard::resetForTest();
    setInfo(ui::Dictionary{{"CFBundleShortVersionString", "1.2.0"}, {"CFBundleVersion", "120"}});
    reach_ = std::make_shared<ui::FakeReachability>();
    ui::Reachability::setSource(reach_);
    toasts_ = std::make_shared<apptest::RecordingToasts>();
    app::StatusBarToast::setPresenter(toasts_);
    usage_ = std::make_shared<app::LocalUsageStats>();
    app::UsageStats::setService(usage_);
    sounds_ = std::make_shared<ui::RecordingSoundBackend>();
    ui::SoundService::setBackend(sounds_);
    ui::ApplicationState::setURLOpener([this](const std::string& url) {
      opened_.push_back(url);
      return true;
    });
    // The first-launch rows, as the application object gives them.
    db_ = std::make_shared<app::FMDBTool>();
    app::SettingsDefaults::giveSkinAndShakeDefaults(*db_);
    app::SettingsDefaults::runDefaultsJob(*db_, "0123456789abcdef0123456789abcdef");

    window_ = std::make_shared<ui::Window>();
    window_->makeKeyAndVisible();
    tab_ = std::make_shared<MoreTableViewController>();
    nav_ = std::make_shared<ui::NavigationController>(tab_);
    window_->setRootViewController(nav_);
    settle();
  }
  void TearDown() override {
    for (const auto& a : ui::AlertView::visibleAlerts()) a->dismiss(a->cancelButtonIndex(), false);
    for (const auto& s : ui::ActionSheet::visibleSheets()) s->dismiss(s->cancelButtonIndex(), false);
    window_->setRootViewController(nullptr);
    window_->setHidden(true);
    window_.reset();
    tab_.reset();
    nav_.reset();
    ui::DispatchQueue::waitForIdle(5);
    ui::EventInjector::pump();
    ui::Application::shared().resetForTest();
    ui::Keyboard::resetForTest();
    ui::ApplicationState::setURLOpener(nullptr);
    ui::SoundService::setBackend(nullptr);
    ui::Reachability::setSource(nullptr);
    ui::EventInjector::releaseClock();
    ui::Device::setScreenHeightForTest(0);
    AppTest::TearDown();
  }

  // Lets animations end and queued work (the cache-size job) land.
  void settle() {
    ui::EventInjector::advance(0.6);
    ui::DispatchQueue::waitForIdle(5);
    ui::EventInjector::pump();
  }
  // The shown view; a row of the page's table off screen is scrolled to first.
  ui::View* shown(const std::string& id) {
    auto found = [&]() -> ui::View* {
      ui::View* v = ui::ViewFinder::shownByIdentifier(id);
      if (!v) return nullptr;
      auto* page = dynamic_cast<ui::TableViewController*>(top());
      if (!page || !v->isDescendantOf(page->tableView().get())) return v;
      const double y = ui::ViewFinder::screenCenter(*v).y;
      return y > 74 && y < 470 ? v : nullptr;  // a tap on a row's centre lands on it
    };
    if (ui::View* v = found()) return v;
    auto* page = dynamic_cast<ui::TableViewController*>(top());
    if (!page) return nullptr;
    auto& table = *page->tableView();
    const double end = table.contentSize().height - table.bounds().height();
    for (double y = 0; y <= end + 40; y += 40) {
      table.setContentOffset(ui::Point{0, std::max(0.0, std::min(y, end))}, false);
      ui::EventInjector::pump();
      if (ui::View* v = found()) return v;
    }
    if (ui::View* v = ui::ViewFinder::shownByIdentifier(id)) return v;
    return nullptr;
  }
  // Taps the shown view, scrolling the table to it first when it is a row off screen.
  void tap(const std::string& id) {
    ui::View* v = shown(id);
    ASSERT_NE(v, nullptr) << id << "\n" << ui::ViewFinder::dumpScreen();
    ui::EventInjector::tap(ui::ViewFinder::screenCenter(*v));
    settle();
  }
  void tapText(const std::string& text) {
    ui::View* v = ui::ViewFinder::shownByText(text);
    ASSERT_NE(v, nullptr) << text << "\n" << ui::ViewFinder::dumpScreen();
    ui::EventInjector::tap(ui::ViewFinder::screenCenter(*v));
    settle();
  }
  void scrollTo(int section, int row) {
    tab_->tableView()->scrollToRow({section, row}, ui::TableViewScrollPosition::Middle, false);
    settle();
  }
  bool switchOn(const std::string& id) {
    auto* s = dynamic_cast<ui::Switch*>(shown(id));
    EXPECT_NE(s, nullptr) << id;
    return s && s->isOn();
  }
  ui::ViewController* top() { return nav_->topViewController(); }
  std::vector<std::string> events(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : usage_->events())
      if (e.eventId == id) out.push_back(e.label);
    return out;
  }

  std::shared_ptr<ui::FakeReachability> reach_;
  std::shared_ptr<apptest::RecordingToasts> toasts_;
  std::shared_ptr<app::LocalUsageStats> usage_;
  std::shared_ptr<ui::RecordingSoundBackend> sounds_;
  std::vector<std::string> opened_;
  std::shared_ptr<app::FMDBTool> db_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<MoreTableViewController> tab_;
  std::shared_ptr<ui::NavigationController> nav_;
};

TEST_F(SettingsScreensTest, TabSwitchesStoreOneOrZeroAndShowTheStoredValues) {
  // First-launch values: resume and auto-next on, mobile network off.
  EXPECT_TRUE(switchOn("settings.playatwhen"));
  EXPECT_TRUE(switchOn("settings.autonext"));
  EXPECT_FALSE(switchOn("settings.flow"));

  tap("settings.autonext");
  EXPECT_EQ(db_->queryAutoNextData(), "0");
  tap("settings.autonext");
  EXPECT_EQ(db_->queryAutoNextData(), "1");
  tap("settings.playatwhen");
  EXPECT_EQ(db_->queryPlayAtWhenData(), "0");

  // A tap on a switch row's cell outside the switch changes nothing.
  tap("settings.autonextrow");
  EXPECT_EQ(db_->queryAutoNextData(), "1");
  EXPECT_EQ(top(), tab_.get());

  // A value stored elsewhere shows when the tab comes back.
  db_->updateFlowData("1");
  tap("settings.noautolock");
  tap("settings.back");
  EXPECT_EQ(top(), tab_.get());
  EXPECT_TRUE(switchOn("settings.flow"));
  EXPECT_FALSE(switchOn("settings.playatwhen"));
}

TEST_F(SettingsScreensTest, MobileNetworkAsksBeforeStoringOn) {
  tap("settings.flow");
  // Nothing stored while the question is open.
  EXPECT_EQ(db_->queryFlowData(), "0");
  ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
  EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->message(), MoreTableViewController::kFlowMessage);
  tapText("取消");
  EXPECT_EQ(db_->queryFlowData(), "0");
  EXPECT_FALSE(switchOn("settings.flow"));

  tap("settings.flow");
  tapText("确定");
  EXPECT_EQ(db_->queryFlowData(), "1");
  EXPECT_TRUE(switchOn("settings.flow"));

  // Off is stored at once, with no question.
  tap("settings.flow");
  EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
  EXPECT_EQ(db_->queryFlowData(), "0");
}

TEST_F(SettingsScreensTest, PushSwitchFollowsTheEnabledAlertType) {
  // Nothing registered yet: off.
  EXPECT_FALSE(switchOn("settings.push"));
  tap("settings.push");
  EXPECT_EQ(ui::Application::shared().enabledRemoteNotificationTypes(), 7u);
  EXPECT_TRUE(switchOn("settings.push"));
  tap("settings.push");
  EXPECT_EQ(ui::Application::shared().enabledRemoteNotificationTypes(), 0u);

  // Alerts turned off in the system: the switch shows off even after it was turned on.
  ui::Application::shared().setAllowedRemoteNotificationTypes(1);
  tap("settings.push");
  tab_->tableView()->reloadData();
  settle();
  EXPECT_FALSE(switchOn("settings.push"));
  ui::Application::shared().setAllowedRemoteNotificationTypes(7);
}

TEST_F(SettingsScreensTest, NoAutoLockAndShakePagesStoreTheirValues) {
  tap("settings.noautolock");
  ASSERT_NE(dynamic_cast<NoAutoLockViewController*>(top()), nullptr);
  EXPECT_TRUE(switchOn("settings.lockplay"));
  tap("settings.lockplay");
  EXPECT_EQ(db_->queryLockScreenData(), "0");
  tap("settings.lockdownload");
  EXPECT_EQ(db_->queryDownloadLockScreenData(), "0");
  // A rightward swipe goes back like the back button.
  ui::EventInjector::drag({60, 240}, {260, 240}, 0.15);
  settle();
  EXPECT_EQ(top(), tab_.get());

  tap("settings.shake");
  auto* shake = dynamic_cast<ShakeConfigTableViewController*>(top());
  ASSERT_NE(shake, nullptr);
  EXPECT_EQ(shake->select(), 1);  // high, as first launch gives
  tap("settings.shake.next");
  EXPECT_EQ(db_->queryShakeNextData(), "1");
  tap("settings.shake.next");
  EXPECT_EQ(db_->queryShakeNextData(), "0");
  EXPECT_EQ(events("ShakeNextVideo"), (std::vector<std::string>{"选中", "没有选中"}));
  tap("settings.shake.low");
  EXPECT_EQ(db_->queryShakeHighLowData(), "0");
  auto* low = dynamic_cast<ui::TableViewCell*>(shown("settings.shake.low"));
  ASSERT_NE(low, nullptr);
  EXPECT_TRUE(std::static_pointer_cast<ui::Button>(low->accessoryView())->isSelected());
  // The chosen one again stores nothing.
  db_->updateShakeHighLowData("9");
  tap("settings.shake.low");
  EXPECT_EQ(db_->queryShakeHighLowData(), "9");
  tap("settings.shake.high");
  EXPECT_EQ(db_->queryShakeHighLowData(), "1");
}

TEST_F(SettingsScreensTest, PromptPageStoresCuesAndPreviewsEachTone) {
  tap("settings.infocue");
  auto* cue = dynamic_cast<InfoCueViewController*>(top());
  ASSERT_NE(cue, nullptr) << ui::ViewFinder::dumpScreen();
  EXPECT_FALSE(switchOn("settings.cue.shake"));
  EXPECT_TRUE(switchOn("settings.cue.sound"));
  tap("settings.cue.shake");
  EXPECT_EQ(db_->queryInforCueData(app::FMDBTool::kInforCueShakeKey), "1");
  tap("settings.cue.sound");
  EXPECT_EQ(db_->queryInforCueData(app::FMDBTool::kInforCueSoundKey), "0");

  // With the sound cue off the previews still play; a new tone is stored, the same one is not.
  tap("settings.tone.1");
  EXPECT_EQ(db_->querySoundCueData(), "1");
  EXPECT_EQ(cue->select(), 1);
  db_->updateSoundCueData("7");
  tap("settings.tone.1");
  EXPECT_EQ(db_->querySoundCueData(), "7");
  tap("settings.tone.2");
  EXPECT_EQ(db_->querySoundCueData(), "2");
  const auto played = sounds_->events();
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0].id, InfoCueViewController::kTone1);
  EXPECT_EQ(played[1].id, InfoCueViewController::kTone1);
  EXPECT_EQ(played[2].id, InfoCueViewController::kTone2);
  // The radio of the chosen row is the selected one.
  auto* radio2 = dynamic_cast<ui::TableViewCell*>(shown("settings.tone.2"));
  auto* radio0 = dynamic_cast<ui::TableViewCell*>(shown("settings.tone.0"));
  ASSERT_TRUE(radio2 && radio0);
  EXPECT_TRUE(std::static_pointer_cast<ui::Button>(radio2->accessoryView())->isSelected());
  EXPECT_FALSE(std::static_pointer_cast<ui::Button>(radio0->accessoryView())->isSelected());

  // The bundle's cue plays from the resources folder when it is there.
  const std::string wav = resources_ + "/loaded_complete.wav";
  std::string riff = "RIFF....WAVEfmt ";
  riff.resize(64, '\0');
  ASSERT_TRUE(uitest::writeBytes(wav, riff));
  tap("settings.tone.0");
  ASSERT_EQ(sounds_->events().size(), 4u);
  EXPECT_EQ(sounds_->events()[3].path, wav);
}

TEST_F(SettingsScreensTest, CacheRowCountsAndCleansOnlyAfterConfirming) {
  const std::string caches = app::AppFolders::cachePath();
  const std::string images = caches + "/CacheImageDir", feeds = caches + "/CacheXMLDir";
  fs::create_directories(images);
  fs::create_directories(feeds);
  ASSERT_TRUE(uitest::writeBytes(images + "/1_thumbnail.png", std::string(1000, 'p')));
  ASSERT_TRUE(uitest::writeBytes(feeds + "/1.XML", std::string(536, 'x')));
  ASSERT_TRUE(uitest::writeBytes(feeds + "/videoCategory.xml", std::string(5000, 'c')));  // not counted
  ASSERT_TRUE(uitest::writeBytes(caches + "/film.mp4", "film"));
  ui::UserDefaults::standard().set("TheHotIndexPath2", true);

  tab_->tableView()->reloadData();
  scrollTo(1, 7);
  ASSERT_NE(tab_->cacheSizeLabel(), nullptr);
  EXPECT_EQ(tab_->cacheSizeLabel()->text(), "1.5KB");

  tap("settings.cache");
  ASSERT_EQ(ui::ActionSheet::visibleSheets().size(), 1u);
  EXPECT_EQ(ui::ActionSheet::visibleSheets()[0]->title(), MoreTableViewController::kCleanTitle);
  EXPECT_TRUE(fs::exists(images + "/1_thumbnail.png"));  // not before the answer
  tapText(MoreTableViewController::kCleanCancel);
  EXPECT_TRUE(fs::exists(images + "/1_thumbnail.png"));
  EXPECT_TRUE(fs::exists(feeds + "/videoCategory.xml"));
  EXPECT_TRUE(events("CleanPicData").empty());

  tap("settings.cache");
  tapText(MoreTableViewController::kCleanConfirm);
  EXPECT_FALSE(fs::exists(images + "/1_thumbnail.png"));
  EXPECT_FALSE(fs::exists(feeds + "/1.XML"));
  EXPECT_FALSE(fs::exists(feeds + "/videoCategory.xml"));
  EXPECT_TRUE(fs::exists(caches + "/film.mp4"));
  EXPECT_FALSE(ui::UserDefaults::standard().boolean("TheHotIndexPath2"));
  EXPECT_EQ(events("CleanPicData"), std::vector<std::string>{"清除成功"});
  // The row shows an empty text, not "0B".
  scrollTo(1, 7);
  EXPECT_EQ(tab_->cacheSizeLabel()->text(), "");
}

TEST_F(SettingsScreensTest, FeedbackChecksItsFieldsBeforeSending) {
  TinyHttpServer server;
  ui::UserDefaults::standard().set(SettingsServices::kFeedbackHostKey, server.host());
  tap("settings.feedback");
  auto* advice = dynamic_cast<AdviceViewController*>(top());
  ASSERT_NE(advice, nullptr);

  // Nothing written: the placeholder counts as nothing.
  tap("advice.submit");
  EXPECT_EQ(toasts_->texts, std::vector<std::string>{"请填写建议"});

  struct Case {
    const char *phone, *qq, *email;
    bool valid;
  };
  const Case cases[] = {
      {"", "", "", true},
      {"13800138000", "", "", true},
      {"1380013800", "", "", false},   // ten digits
      {"23800138000", "", "", false},  // not starting with 1
      {"", "10001", "", true},
      {"", "1000", "", false},   // four digits
      {"", "01234", "", false},  // leading 0
      {"", "", "a.b+c@mail.example.com", true},
      {"", "", "a@b.museum", false},  // five letters after the point
      {"", "", "a@b.cn", true},
  };
  advice->adviceContentTextView()->setText("画面卡顿");
  for (const Case& c : cases) {
    advice->tpContentTextField()->setText(c.phone);
    advice->qqContentTextField()->setText(c.qq);
    advice->emContentTextField()->setText(c.email);
    EXPECT_EQ(advice->validate(), c.valid) << c.phone << "/" << c.qq << "/" << c.email;
  }
  // An invalid field refuses the submission; nothing is sent.
  toasts_->texts.clear();
  advice->emContentTextField()->setText("a@b.museum");
  tap("advice.submit");
  EXPECT_EQ(toasts_->texts, std::vector<std::string>{"输入内容有误请重新输入"});
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(SettingsScreensTest, FeedbackPlaceholderComesBackAndFieldsMoveTheForm) {
  tap("settings.feedback");
  auto* advice = dynamic_cast<AdviceViewController*>(top());
  ASSERT_NE(advice, nullptr);
  auto& content = *advice->adviceContentTextView();
  EXPECT_EQ(content.text(), AdviceViewController::kPlaceholder);

  // Editing clears the placeholder; erasing everything puts it back and ends editing.
  tap("advice.content");
  EXPECT_EQ(content.text(), "");
  ui::EventInjector::typeText("ab");
  ui::EventInjector::pump();
  EXPECT_EQ(content.text(), "ab");
  ui::EventInjector::pressKey(ui::Key::Backspace);
  ui::EventInjector::pressKey(ui::Key::Backspace);
  settle();
  EXPECT_EQ(content.text(), AdviceViewController::kPlaceholder);
  EXPECT_FALSE(content.isFirstResponder());

  // A contact field lifts the form; Return with a wrong number says so and keeps it lifted.
  tap("advice.phone");
  EXPECT_EQ(advice->adviceScrollView()->contentOffset().y, AdviceViewController::kFieldEditingOffset);
  ui::EventInjector::typeText("138");
  ui::EventInjector::pressKey(ui::Key::Return);
  settle();
  EXPECT_EQ(toasts_->texts, std::vector<std::string>{"输入内容有误请重新输入"});
  EXPECT_EQ(advice->adviceScrollView()->contentOffset().y, AdviceViewController::kFieldEditingOffset);
  // With a valid form Return puts the form back.
  advice->tpContentTextField()->setText("13800138000");
  content.setText("更多高清片源");
  ui::EventInjector::pressKey(ui::Key::Return);
  settle();
  EXPECT_EQ(advice->adviceScrollView()->contentOffset().y, 0);
  EXPECT_EQ(toasts_->texts.size(), 1u);
}

TEST_F(SettingsScreensTest, FeedbackPostsEveryValueEncodedAndCountsOnlyAOne) {
  TinyHttpServer server;
  ui::UserDefaults::standard().set(SettingsServices::kFeedbackHostKey, server.host());
  tap("settings.feedback");
  auto* advice = dynamic_cast<AdviceViewController*>(top());
  ASSERT_NE(advice, nullptr);
  advice->adviceContentTextView()->setText("a&b=c #1 好+100%");
  advice->emContentTextField()->setText("x+y@mail.cn");

  // A refusal, an error page and a server error all fail; the form keeps its content. Each answer
  // is held until the tap is over, so it lands while the test waits for the send to end. The
  // page's toast is posted to the main loop by the same completion that ends the send: one more
  // pass of the loop shows it (a wait that stops at the end of the send may return before that).
  const std::pair<int, const char*> failures[] = {{200, "0"}, {200, "-1"}, {200, ""}, {404, "404 Not Found"},
                                                  {500, "1"}, {200, "10"}};
  for (const auto& [status, body] : failures) {
    toasts_->texts.clear();
    server.reply(status, body);
    server.hold();
    tap("advice.submit");
    server.release();
    ASSERT_TRUE(ui::RunLoop::runUntil([&] { return !advice->isSending(); }, 10)) << body;
    ui::EventInjector::pump();
    EXPECT_EQ(toasts_->texts, std::vector<std::string>{"提交失败"}) << status << " " << body;
    EXPECT_EQ(top(), advice);
  }
  EXPECT_EQ(advice->adviceContentTextView()->text(), "a&b=c #1 好+100%");

  // "1" with more text after it is accepted; the page closes a second later.
  toasts_->texts.clear();
  server.reply(200, "1 ok");
  server.hold();
  tap("advice.submit");
  server.release();
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return !advice->isSending(); }, 10));
  ui::EventInjector::pump();
  EXPECT_EQ(toasts_->texts, std::vector<std::string>{"提交成功"});
  EXPECT_EQ(top(), advice);
  ui::EventInjector::advance(1.1);
  settle();
  EXPECT_EQ(top(), tab_.get());

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), std::size(failures) + 1);
  const auto& r = seen.back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.contentType, "text/xml");
  EXPECT_EQ(r.body, "");
  const std::string expected =
      "/suggestCommit.action?adviceContent=a%26b%3Dc%20%231%20%E5%A5%BD%2B100%25"
      "&tp=&qq=&em=x%2By%40mail.cn&deviceVersion=";
  EXPECT_EQ(r.target.substr(0, expected.size()), expected) << r.target;
  EXPECT_NE(r.target.find("&iOSVersion="), std::string::npos);
  const size_t uuid = r.target.find("&UUID=");
  ASSERT_NE(uuid, std::string::npos);
  EXPECT_EQ(r.target.size() - uuid - 6, 32u) << r.target;

  // The usage event holds the suggestion only: no contact field, no device id.
  const auto labels = events("Advice");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0], "a&b=c #1 好+100%");
}

TEST_F(SettingsScreensTest, VersionCheckOffersSaysLatestOrAsksForANetwork) {
  vexo_double::FeedDouble feed{VEXO_FEED_FIXTURES};
  ASSERT_TRUE(feed.Start("127.0.0.1", 0));
  ui::UserDefaults::standard().set(app::AppSettings::kCatalogueHostKey, feed.host());
  ui::UserDefaults::standard().set(app::AppSettings::kStorePageKey, "https://store.example/vexo");

  // No network: the message only, no request.
  reach_->set(ui::NetworkStatus::NotReachable, ui::NetworkStatus::NotReachable);
  tap("settings.version");
  EXPECT_EQ(toasts_->texts, std::vector<std::string>{"网络貌似有些不给力，请检查网络链接"});
  EXPECT_TRUE(feed.Requests().empty());
  EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
  reach_->set(ui::NetworkStatus::ReachableViaWiFi, ui::NetworkStatus::ReachableViaWiFi);

  const std::pair<const char*, bool> cases[] = {{"version/alert.xml", true},
                                                {"version/forced.xml", true},
                                                {"version/versioninfo.xml", false},
                                                {"version/newonly.xml", false}};
  for (const auto& [fixture, newer] : cases) {
    feed.ServeFixture("/versioninfo.xml", fixture);
    tap("settings.version");
    ASSERT_TRUE(ui::RunLoop::runUntil([&] { return !tab_->isCheckingVersion(); }, 10)) << fixture;
    settle();
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u) << fixture;
    auto alert = ui::AlertView::visibleAlerts()[0];
    EXPECT_EQ(alert->title(), "软件版本检测");
    EXPECT_EQ(alert->message(), newer ? "检测到有新版本，是否升级?" : "目前已经是最新版本") << fixture;
    tapText(newer ? "升级" : "确定");
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
  }
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://store.example/vexo", "https://store.example/vexo"}));
  EXPECT_EQ(events("CheckVersion"),
            (std::vector<std::string>{"存在新版本", "存在新版本", "已是最新版本", "已是最新版本"}));

  // An unreachable feed: "latest" (the request fails).
  feed.SetFault(vexo_double::FeedFault::NotFound, "/versioninfo.xml");
  tap("settings.version");
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return !tab_->isCheckingVersion(); }, 10));
  settle();
  ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
  EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->message(), "目前已经是最新版本");
  feed.Stop();
}

TEST_F(SettingsScreensTest, RatingOpensTheReviewPageOrTheStorePage) {
  ui::UserDefaults::standard().set(app::AppSettings::kStorePageKey, "https://store.example/vexo");
  EXPECT_EQ(SettingsServices::reviewURL(),
            std::string("itms-apps://store.vexo.net/WebObjects/MZStore.woa/wa/viewContentsUserReviews"
                        "?type=Purple+Software&id=") +
                SettingsServices::kDefaultStoreId);
  // The desktop refuses the store's own scheme: the store's web page opens instead.
  tap("settings.rate");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://store.example/vexo"});

  ui::UserDefaults::standard().set(SettingsServices::kStoreIdKey, "12345");
  EXPECT_NE(SettingsServices::reviewURL().find("&id=12345"), std::string::npos);
  ui::UserDefaults::standard().set(SettingsServices::kStoreIdKey, "12&x=1");  // not an id: the built-in one
  EXPECT_NE(SettingsServices::reviewURL().find(std::string("&id=") + SettingsServices::kDefaultStoreId),
            std::string::npos);
  ui::UserDefaults::standard().set(SettingsServices::kReviewURLKey, "https://review.example/app?id=1");
  opened_.clear();
  tap("settings.rate");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://review.example/app?id=1"});
}

TEST_F(SettingsScreensTest, AboutPageShowsVersionBuildAndContacts) {
  ui::UserDefaults::standard().set(SettingsServices::kContactEmailKey, "help@example.org");
  tap("settings.about");
  auto* about = dynamic_cast<AboutTableViewController*>(top());
  ASSERT_NE(about, nullptr);
  auto text = [&](const std::string& id) {
    auto* l = dynamic_cast<ui::Label*>(shown(id));
    return l ? l->text() : std::string("(not shown)");
  };
  EXPECT_EQ(text("about.version.detail"), "1.2.0");
  EXPECT_EQ(text("about.build.detail"), "120");
  EXPECT_EQ(text("about.email.detail"), "help@example.org");
  EXPECT_EQ(text("about.qq.detail"), SettingsServices::kDefaultContactQQGroup);
  EXPECT_NE(ui::ViewFinder::shownByText("维索影视iPhone版"), nullptr);
  EXPECT_NE(ui::ViewFinder::shownByText("关于维索网"), nullptr);
  // The description row grows with its text; the others stay 44 points high.
  auto& table = *about->tableView();
  EXPECT_EQ(about->heightForRow(table, {0, 0}), 44);
  EXPECT_EQ(about->heightForRow(table, {1, 1}), 44);
  EXPECT_GT(about->heightForRow(table, {2, 0}), 44 + 30);
  // A tap on a row does nothing.
  tap("about.version");
  EXPECT_EQ(top(), about);
  EXPECT_FALSE(about->tableView()->indexPathForSelectedRow());
}

TEST(SettingsServicesTest, PercentEncodingKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(SettingsServices::percentEncode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(SettingsServices::percentEncode("!*'();:@&=+$,/?%#[] "),
            "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20");
  EXPECT_EQ(SettingsServices::percentEncode("好"), "%E5%A5%BD");
  EXPECT_EQ(SettingsServices::percentEncode(std::string("\0\n", 2)), "%00%0A");
}

TEST(SettingsServicesTest, FeedbackCountsAsSentOnlyOnATwoHundredReplyReadingOne) {
  struct Case {
    int error, status;
    const char* body;
    bool accepted;
  };
  const Case cases[] = {
      {0, 200, "1", true},   {0, 200, "  1\n", true}, {0, 200, "1 ok", true},
      {0, 200, "+1", true},  {0, 200, "01", true},    {0, 204, "1", true},
      {0, 200, "10", false}, {0, 200, "0", false},    {0, 200, "-1", false},
      {0, 200, "", false},   {0, 200, "ok 1", false}, {0, 404, "1", false},
      {0, 500, "1", false},  {0, 302, "1", false},    {ui::kHttpErrorTimedOut, 0, "1", false},
  };
  for (const Case& c : cases) {
    ui::HttpResponse r;
    r.error = c.error;
    r.status = c.status;
    r.body = ui::Data(c.body, c.body + std::strlen(c.body));
    EXPECT_EQ(SettingsServices::feedbackAccepted(r), c.accepted) << c.status << " \"" << c.body << "\"";
  }
}

// The account row is the login page's way in: without a stored account it opens the login page;
// with one it names the account and asks before logging it out, then offers the login again.
TEST_F(SettingsScreensTest, AccountRowOpensTheLoginPageOrAsksBeforeLoggingOut) {
  screens::registerAccountScreens();
  screens::AccountService::removeAuthorizeData();
  tab_->viewWillAppear(false);
  settle();
  EXPECT_EQ(tab_->accountRowText(), "账号登录");
  tap("settings.account");
  EXPECT_NE(dynamic_cast<screens::LoginViewController*>(top()), nullptr) << ui::ViewFinder::dumpScreen();
  nav_->popViewController(false);
  settle();
  ASSERT_EQ(top(), tab_.get());

  screens::AccountService::saveAuthorizeData("tester1", "secret1");
  tab_->viewWillAppear(false);
  settle();
  EXPECT_EQ(tab_->accountRowText(), "注销账号（tester1）");
  tap("settings.account");
  EXPECT_EQ(top(), tab_.get()) << "a stored account is not asked to log in again";
  tapText("注  销");
  ui::EventInjector::advance(1.4);
  settle();
  EXPECT_EQ(screens::AccountService::keychainUserName(), "");
  EXPECT_EQ(screens::AccountService::keychainPassword(), "");
  EXPECT_EQ(tab_->accountRowText(), "账号登录");
}

TEST_F(SettingsScreensTest, StoredValuesThatAreNotPlainFallBackToTheBuiltInOnes) {
  auto& d = ui::UserDefaults::standard();
  d.set(SettingsServices::kFeedbackHostKey, "bad host/path");
  EXPECT_EQ(SettingsServices::feedbackHost(), SettingsServices::kDefaultFeedbackHost);
  d.set(SettingsServices::kFeedbackHostKey, "127.0.0.5:8080");
  EXPECT_EQ(SettingsServices::feedbackHost(), "127.0.0.5:8080");
  d.set(SettingsServices::kReviewURLKey, "javascript:alert(1)");
  EXPECT_EQ(SettingsServices::reviewURL().rfind("itms-apps://", 0), 0u);
  d.set(SettingsServices::kContactEmailKey, "two words");
  EXPECT_EQ(SettingsServices::contactEmail(), SettingsServices::kDefaultContactEmail);
}

}  // namespace
