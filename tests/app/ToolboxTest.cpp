// The toolbox: texts, validators, labels, splitters, the text extractor, device identity,
// digests, the palette, the status-bar toast and badge through their presenters, usage events,
// reachability answers, request cookies and the host settings.
#include <gtest/gtest.h>
#include <regex.h>

#include <atomic>
#include <cmath>
#include <random>

#include "AppTestSupport.h"
#include "app/Utility.h"
#include "app/data/AppSettings.h"
#include "app/data/DeviceIdentity.h"
#include "app/feeds/ParseString.h"
#include "app/toolbox/DateCompare.h"
#include "app/toolbox/StringMD5.h"
#include "app/toolbox/StringOps.h"
#include "port/PortTick.h"
#include "ui/Device.h"
#include "ui/HttpCookie.h"
#include "ui/Reachability.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"

using app::Utility;

namespace {

// Exercises small static helpers mostly through tables of input and expected output, with
// hand-made fakes where a helper would reach the screen, the network state or the clock. The fakes
// are handed to Utility or ui::Reachability and record or steer what happens; toast and badge
// calls show up in them once the test turns the run loop. Much of the state is shared by the whole
// process: presenters, services, user defaults, the cookie store and the tick source. Tests
// therefore set what they need before the call they check. This counter is the toast test's clock
// and only moves forward.
std::atomic<uint64_t> gVirtualMs{5000000};
// A plain function, because the tick source is installed as a function pointer. It may be called
// from any thread, hence the atomic counter.
uint64_t virtualClock() { return gVirtualMs.load(); }

class ToolboxTest : public apptest::AppTest {
 protected:
  // Removes the fake network source one test installs, so that the next test does not inherit its
  // answers.
  void TearDown() override {
    ui::Reachability::setSource(nullptr);
    AppTest::TearDown();
  }
};

TEST_F(ToolboxTest, SizeSpeedAndRatingTexts) {
  // Two decimals, with a new unit at each factor of 1024: 1536 / 1024 = 1.50KB/s. One byte below 1
  // GB rounds up to 1024.00MB/s, and from 1 GB on the text is empty, as it is for 0.
  const std::pair<int, const char*> speeds[] = {{0, ""},
                                                {1023, "1023B/s"},
                                                {1024, "1.00KB/s"},
                                                {1536, "1.50KB/s"},
                                                {1048576, "1.00MB/s"},
                                                {1073741823, "1024.00MB/s"},
                                                {1073741824, ""}};
  for (const auto& [v, text] : speeds) EXPECT_EQ(Utility::speedFix(v), text) << v;
  // Sizes differ from speeds: one decimal, "0B" for zero and a GB step. The text becomes empty
  // only at 1024 GB.
  const std::pair<double, const char*> sizes[] = {{0, "0B"},          {1023, "1023B"},       {1536, "1.5KB"},
                                                  {1048576, "1.0MB"}, {1073741824, "1.0GB"}, {1099511627776.0, ""}};
  for (const auto& [v, text] : sizes) EXPECT_EQ(Utility::mediaSizeFix(v), text) << v;
  // The rating is rounded to one decimal before it is split. 9.96 becomes 10.0 and so "10" and
  // ".0"; cutting off the whole part first would give 9. Numbers and numeric texts are both
  // accepted, and a text that is no number counts as 0.
  const std::tuple<ui::Value, const char*, const char*> ratings[] = {
      {8.5, "8", ".5"}, {7, "7", ".0"}, {"10.000000", "10", ".0"}, {"abc", "0", ".0"}, {"9.96", "10", ".0"}};
  for (const auto& [r, big, small] : ratings) {
    EXPECT_EQ(Utility::bigNumberAtVideoItem(r), big);
    EXPECT_EQ(Utility::smallNumberAtVideoItem(r), small);
  }
  // Pads to two digits; a number that already has two is left alone.
  EXPECT_EQ(Utility::getCorrectNumStr(5), "05");
  EXPECT_EQ(Utility::getCorrectNumStr(10), "10");
  EXPECT_EQ(Utility::maxFromA(3, 9, -2), 9);
  // The brackets and spaces of a printed data object are dropped and only the hex digits stay.
  EXPECT_EQ(Utility::deviceToken("<a1b2 c3d4 e5f6>"), "a1b2c3d4e5f6");
  EXPECT_FALSE(Utility::isiPhone5());  // the 480-point window
  // 568 - 480 = 88, the extra points of the taller screen. The value is a constant and does not
  // depend on the window in use.
  EXPECT_FLOAT_EQ(Utility::iPhone5MoreHeight(), 88.0f);
}

TEST_F(ToolboxTest, ValidatorsMatchTheirPatternsWholeText) {
  // Captureless function pointers are enough here, since every validator is a static function
  // taking the text alone.
  struct Case {
    bool (*check)(std::string_view);
    const char* text;
    bool ok;
  };
  // The validate* functions accept an empty text, while the clientValidate* ones and clientCipher
  // refuse it. The other rows sit on the limits: a name is one letter plus 4 to 14 characters, so
  // 15 pass and 16 fail; a cipher has 5 to 20, so 4 and 21 fail; the last part of a mail domain
  // has 2 to 4 letters, so "c" and "comcn" fail.
  const Case cases[] = {
      {Utility::validatePhone, "", true},
      {Utility::validatePhone, "13800138000", true},
      {Utility::validatePhone, "23800138000", false},
      {Utility::validatePhone, "1380013800", false},
      {Utility::validateQQ, "", true},
      {Utility::validateQQ, "10001", true},
      {Utility::validateQQ, "01234", false},
      {Utility::validateQQ, "1234", false},
      {Utility::validateEmail, "", true},
      {Utility::validateEmail, "a.b+c@mail.example.com", true},
      {Utility::validateEmail, "a@b.c", false},
      {Utility::validateEmail, "a@b.comcn", false},
      {Utility::validateEmail, "a@@b.com", false},
      {Utility::clientValidateEmail, "", false},
      {Utility::clientValidateEmail, "x@y.cn", true},
      {Utility::clientValidateHypocorism, "abcde", true},
      {Utility::clientValidateHypocorism, "1abcd", false},
      {Utility::clientValidateHypocorism, "a234567890123456", false},
      {Utility::clientValidateHypocorism, "a23456789012345", true},
      {Utility::clientValidateHypocorism, "", false},
      {Utility::clientValidateHypocorism, "用户名字符串", false},
      {Utility::clientCipher, "", false},
      {Utility::clientCipher, "p@ss.~", true},
      {Utility::clientCipher, "pass word", false},
      {Utility::clientCipher, "1234", false},
      {Utility::clientCipher, "123456789012345678901", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.text), c.ok) << c.text;
  EXPECT_FALSE(Utility::validateEmail(std::string(1 << 20, 'a')));  // a pasted megabyte: one pass, no stack

  // The hand-written matchers against the patterns themselves (POSIX extended, anchored) on
  // random short texts.
  const std::pair<bool (*)(std::string_view), const char*> patterns[] = {
      {Utility::clientValidateEmail, "^[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+[.][A-Za-z]{2,4}$"},
      {Utility::clientValidateHypocorism, "^[a-zA-Z][0-9a-zA-Z_]{4,14}$"},
      {Utility::clientCipher, "^[@A-Za-z0-9!#$%^&*.~]{5,20}$"},
      {[](std::string_view t) { return !t.empty() && Utility::validatePhone(t); }, "^1[0-9]{10}$"},
      {[](std::string_view t) { return !t.empty() && Utility::validateQQ(t); }, "^[1-9][0-9]{4,}$"},
  };
  // The phone and QQ entries above are wrapped with a not-empty test because those validators
  // accept "" and their patterns do not. Each pattern is compiled once and reused for all the
  // texts.
  std::vector<regex_t> compiled(std::size(patterns));
  for (size_t k = 0; k < compiled.size(); ++k)
    ASSERT_EQ(regcomp(&compiled[k], patterns[k].second, REG_EXTENDED | REG_NOSUB), 0) << patterns[k].second;
  // Mixes characters the patterns allow with some they refuse, such as the space, and holds the
  // dot twice so that mail-like texts turn up more often. It has no NUL, which would end the text
  // early for regexec().
  const std::string alphabet = "aZ09_.@-+%!#1 x.cn";
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 21, one past the longest cipher allowed.
    std::string t(rng() % 22, ' ');
    for (char& c : t) c = alphabet[rng() % alphabet.size()];
    for (size_t k = 0; k < compiled.size(); ++k)
      ASSERT_EQ(patterns[k].first(t), regexec(&compiled[k], t.c_str(), 0, nullptr, 0) == 0)
          << patterns[k].second << " \"" << t << "\"";
  }
  // regcomp() allocates memory inside each regex_t, which the vector's destructor would not
  // release.
  for (auto& re : compiled) regfree(&re);
}

TEST_F(ToolboxTest, LinkKindLabelsAndSplitters) {
  EXPECT_EQ(Utility::downLoadStyle("https://example.com/a.mp4"), 0);
  EXPECT_EQ(Utility::downLoadStyle("vxfilm://hash=X|name=a.mkv|size=1"), 1);
  EXPECT_EQ(Utility::downLoadStyle("vxf"), 0);
  EXPECT_EQ(Utility::downLoadStyle("ftp://x"), 0);
  EXPECT_EQ(Utility::whichSort(2), "评分");
  // The label lookups answer an empty text for a number they do not know, negative ones included.
  EXPECT_EQ(Utility::whichSort(3), "");
  EXPECT_EQ(Utility::whichTab(2), "我的视频");
  EXPECT_EQ(Utility::whichTab(-1), "");
  EXPECT_EQ(Utility::whichHotCategory(105), "新闻资讯");
  EXPECT_EQ(Utility::whichHotCategory(100), "");

  const std::string feed = uitest::readBytes(std::string(VEXO_FEED_FIXTURES) + "/recommend/default.txt");
  const auto items = Utility::recommendDivide(feed, 999);
  // Two markers cut the feed into three pieces. Piece 0 is whatever stands before the first
  // marker, here nothing, so the real items start at index 1.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], "");
  const auto lines = app::split(items[1], "\n");
  // Guards the fixed indexes that follow. The lines keep their trailing comma; removing it is left
  // to a later step.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[3], "mov_id:2001,");
  EXPECT_EQ(lines[4], "mov_name:甄嬛传,");
  // Without a marker the whole text comes back as the single piece, not as an empty list.
  EXPECT_EQ(Utility::recommendDivide("no marker", 1), std::vector<std::string>{"no marker"});

  const std::string comments =
      "mini.review.navi.callback(mini.review);\tmini.review.contents.push({content:'好看<br/>真的',\n"
      "userNickName:\"小明\",revDate:'2013-01-02'});mini.review.contents.push({content:'<div class=quote>"
      "<span>引用</span>旧</div>新'});";
  // Splits at each contents.push call and drops the wrapping braces. Piece 0 is again the text
  // before the first one.
  const auto pieces = Utility::commentDivide(comments);
  ASSERT_EQ(pieces.size(), 3u);
  // A line break tag inside the comment becomes a slash, while the real newline between the fields
  // is kept.
  EXPECT_EQ(pieces[1], "content:'好看/真的',\nuserNickName:\"小明\",revDate:'2013-01-02'");
  // The span goes together with its text, but of the quote's div only the tags go: its own text
  // stays, joined to the reply.
  EXPECT_EQ(pieces[2], "content:'旧新'");
  // Removes the field name, the quotes and the line end, and also every comma, including the one
  // inside the comment text.
  EXPECT_EQ(Utility::commentContent("content:'a, b'\r\n"), "a b");
  EXPECT_EQ(Utility::commentUserNickName("userNickName:\"小明\","), "小明");
  EXPECT_EQ(Utility::commentRevDate("revDate:'2013-01-02'"), "2013-01-02");
}

TEST_F(ToolboxTest, TextExtractorTakesOneValuePerSegment) {
  using app::ParseString;
  const std::string reply = "<Rs v=\"abc\" n=\"1\"/><Rs v=\"让子弹飞\" n=\"2\"/><Rs v=\"x\" n=\"3\"/>";
  // The last argument starts a segment; within it the value lies between prefix and suffix. In the
  // first segment that is what stands between v=" and " n=, giving abc.
  EXPECT_EQ(ParseString::parseString(reply, "v=\"", "\" n=", "<Rs"),
            (std::vector<std::string>{"abc", "让子弹飞", "x"}));
  EXPECT_TRUE(ParseString::parseString("nothing here", "v=\"", "\" n=", "<Rs").empty());
  // A segment without its suffix, or with the suffix first, ends the list.
  EXPECT_EQ(ParseString::parseString("<Rs v=\"a\" n=<Rs v=\"b", "v=\"", "\" n=", "<Rs"), std::vector<std::string>{"a"});
  // The suffix stands before the prefix here, so the segment yields no value although both are
  // present.
  EXPECT_TRUE(ParseString::parseString("<Rs \" n= v=\"a\" n=", "v=\"", "\" n=", "<Rs").empty());
  // An empty prefix could match anywhere, so it yields nothing instead of whole segments.
  EXPECT_TRUE(ParseString::parseString(reply, "", "\" n=", "<Rs").empty());
}

TEST_F(ToolboxTest, DeviceIdentityDigestsAndDates) {
  using app::DeviceIdentity;
  // The width is passed in and not read from the device, so that the simulator ids can be tried at
  // both phone and tablet sizes.
  struct Case {
    const char* id;
    double width;
    int type;
    const char* text;
    const char* name;
  };
  // A simulator id names only the processor, so the width decides: 320 gives type 2 and 1024 gives
  // type 3. A model that is not listed still falls into its family's unknown type, as iPhone9,1
  // does with 19. Text and name come from separate lookups that do not cover the same models:
  // iPhone5,2 has a text but no name.
  const Case cases[] = {
      {"iPhone4,1", 320, 8, "iPhone4S", "iPhone 4S"},
      {"iPhone5,2", 320, 9, "iPhone5", "Unknown"},
      {"iPhone1,1", 320, 4, "iPhone1G", "iPhone 1G"},
      {"iPhone9,1", 320, 19, "UnknowniPhone", "Unknown"},
      {"iPod4,1", 320, 13, "iPodtouch4G", "iPod Touch 4G"},
      {"iPad2,5", 768, 15, "iPad2G", "iPad Mini Wifi"},
      {"iPad4,1", 768, 21, "UnknowniPad", "Unknown"},
      {"AppleTV2,1", 320, 17, "AppleTV2G", "Unknown"},
      {"iFPGA", 320, 22, "iFPGA", "Unknown"},
      {"x86_64", 320, 2, "iPhoneSimulator", "Simulator"},
      {"i386", 1024, 3, "iPadSimulator", "Simulator"},
      {"aarch64", 320, 0, "UnknowniOSdevice", "Unknown"},
  };
  for (const Case& c : cases) {
    const int type = DeviceIdentity::platformType(c.id, c.width);
    EXPECT_EQ(type, c.type) << c.id;
    EXPECT_EQ(DeviceIdentity::platformString(type), c.text) << c.id;
    EXPECT_EQ(DeviceIdentity::platformName(c.id), c.name) << c.id;
  }
  EXPECT_EQ(&DeviceIdentity::platformName("i386"), &DeviceIdentity::platformName("x86_64"));  // one shared text
  // Type 1 shares its text with type 2, and no id in the table above produces it, so it is checked
  // by number.
  EXPECT_EQ(DeviceIdentity::platformString(1), "iPhoneSimulator");
  EXPECT_EQ(DeviceIdentity::platformString(18), "UnknownAppleTV");
  // A number outside the known types gets the same text as type 0.
  EXPECT_EQ(DeviceIdentity::platformString(99), "UnknowniOSdevice");
  const std::string uuid = DeviceIdentity::uuid();
  EXPECT_EQ(uuid.size(), 32u);
  EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Both calls must agree, and a repeated call must not make a new id.
  EXPECT_EQ(DeviceIdentity::uniqueGlobalDeviceId(), uuid);
  // A machine may report no hardware address. Then only the shape of the id, 32 lower-case hex
  // digits, can be checked.
  if (!DeviceIdentity::macaddress().empty()) {
    EXPECT_EQ(uuid, app::StringMD5::md5(DeviceIdentity::macaddress()));
  }

  EXPECT_EQ(app::StringMD5::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(app::StringMD5::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // Unlike md5(), which hashes an empty text to the usual digest, this one returns an empty text
  // for it.
  EXPECT_EQ(app::StringMD5::stringFromMD5(""), "");
  EXPECT_EQ(app::StringMD5::stringFromMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");

  using app::DateCompare;
  using app::Ordering;
  // The order is reversed on purpose of the result: an earlier first date counts as Descending, so
  // sorting with it puts the newest first. dateComparePositive() is the plain order.
  EXPECT_EQ(DateCompare::dateCompare(ui::Date{1}, ui::Date{2}), Ordering::Descending);
  EXPECT_EQ(DateCompare::dateCompare(ui::Date{2}, ui::Date{1}), Ordering::Ascending);
  EXPECT_EQ(DateCompare::dateCompare(ui::Date{2}, ui::Date{2}), Ordering::Same);
  EXPECT_EQ(DateCompare::dateComparePositive(ui::Date{1}, ui::Date{2}), Ordering::Ascending);
}

TEST_F(ToolboxTest, PaletteColoursAndPatterns) {
  // Channels are given as 0 to 255 and stored divided by 255, followed by the alpha and the image
  // path.
  EXPECT_EQ(Utility::colorForViewBackground(), (app::Color{245 / 255.0f, 245 / 255.0f, 245 / 255.0f, 1, ""}));
  EXPECT_EQ(Utility::colorForOffLineCellProgressLabelFinish(), Utility::colorWithRed(86, 141, 67));
  EXPECT_EQ(Utility::colorForDetailsLabel(), Utility::darkGrayColor());
  EXPECT_EQ(Utility::colorForCommentText(), Utility::blackColor());
  // A missing image gives a clear colour without pattern; a present one its path.
  EXPECT_EQ(Utility::colorForSortBtnViewBG(), app::Color{});
  // The content is no real image: the colour depends on the file being there and carries its path.
  // The earlier lookup found nothing, so this also shows that a miss is not remembered.
  ASSERT_TRUE(uitest::writeBytes(resources_ + "/sortBtnViewBG.png", "png"));
  ASSERT_TRUE(uitest::writeBytes(resources_ + "/乐视.png", "png"));
  EXPECT_EQ(Utility::colorForSortBtnViewBG().patternImage, resources_ + "/sortBtnViewBG.png");
  EXPECT_EQ(Utility::colorForSortBtnViewBG().alpha, 1.0f);
  EXPECT_EQ(Utility::colorForDetailsThirdPartButton("乐视").patternImage, resources_ + "/乐视.png");
  // Without an image this button falls back to red and not to the clear colour of the sort bar.
  EXPECT_EQ(Utility::colorForDetailsThirdPartButton("优酷"), Utility::redColor());
  EXPECT_EQ(Utility::imageForNaviBar(), "");
}

// Records what the view layer would do, finishing each animation after its duration on the
// main run loop.
class FakeToastView : public app::ToastPresenter {
 public:
  // The toast is placed 44 points below this height, which gives the y of 64 expected in the log.
  double statusBarHeight() override { return 20; }
  double keyWindowWidth() override { return 320; }
  // Sizes are cut to whole numbers so that log lines compare as exact text. Only the style of the
  // latest label is kept.
  int addLabel(const std::string& text, const app::ToastFrame& frame, const app::ToastStyle& style) override {
    log.push_back("add " + text + " y=" + std::to_string(static_cast<int>(frame.y)) +
                  " w=" + std::to_string(static_cast<int>(frame.width)) +
                  " h=" + std::to_string(static_cast<int>(frame.height)));
    lastStyle = style;
    ++onScreen;
    return ++next;
  }
  // The completion goes through the run loop and is not called here, so the next step of a toast
  // starts only when the test clock has covered the duration.
  void animateHeight(int label, double height, double seconds, std::function<void()> done) override {
    log.push_back("animate " + std::to_string(label) + " to " + std::to_string(static_cast<int>(height)));
    ui::RunLoop::postAfter(seconds, std::move(done));
  }
  void removeLabel(int label) override {
    log.push_back("remove " + std::to_string(label));
    --onScreen;
  }
  std::vector<std::string> log;
  app::ToastStyle lastStyle;
  int onScreen = 0;
  // The number handed out last. It is raised before it is returned, so the first label is 1.
  int next = 0;
};

TEST_F(ToolboxTest, ToastGrowsHoldsTwoSecondsAndShrinksAway) {
  // Must come before the first toast, since its timers are measured against this clock.
  PortTickSetSourceForTest(&virtualClock);
  auto view = std::make_shared<FakeToastView>();
  // setPresenter() has one overload per presenter type, and the cast names the one meant.
  Utility::setPresenter(std::static_pointer_cast<app::ToastPresenter>(view));
  const uint64_t t0 = gVirtualMs.load();
  // The virtual clock moves in 10 ms steps, so every chained step starts on time.
  auto runTo = [&](uint64_t ms) {
    do {
      // Two passes, because a callback run in the first may post work that is due at once. The
      // time check comes after them, so steps due exactly at the target have run when runTo()
      // returns. Targets count from t0 and not from the previous call.
      ui::RunLoop::runOnce(0);
      ui::RunLoop::runOnce(0);
      if (gVirtualMs.load() >= t0 + ms) break;
      gVirtualMs += 10;
      // The run loop has to be told that time moved, as no real time passes for its timers.
      ui::RunLoop::clockChangedForTest();
    } while (true);
  };
  Utility::statusBarOverlayInfoShow("网络貌似有些不给力，请检查网络链接");
  runTo(100);
  Utility::statusBarOverlayInfoShow("second");  // toasts do not queue: both lie on screen
  runTo(110);
  // Two entries per toast: it is added with height 0 and then grown to 20.
  ASSERT_EQ(view->log.size(), 4u);
  EXPECT_EQ(view->log[0], "add 网络貌似有些不给力，请检查网络链接 y=64 w=320 h=0");
  EXPECT_EQ(view->log[1], "animate 1 to 20");
  EXPECT_EQ(view->log[3], "animate 2 to 20");
  EXPECT_EQ(view->onScreen, 2);
  EXPECT_EQ(view->lastStyle.fontName, "Helvetica");
  EXPECT_EQ(view->lastStyle.fontSize, 12);
  EXPECT_EQ(view->lastStyle.background, Utility::colorWithRed(57, 57, 57));
  EXPECT_EQ(view->lastStyle.textColor, Utility::colorForViewBackground());
  runTo(2290);  // grown at 0.3 s, held for 2 s: not shrinking yet
  EXPECT_EQ(view->log.size(), 4u);
  // The first toast starts to shrink at 300 + 2000 = 2300 ms. The second was shown 100 ms later
  // and follows at 2400, so the last entry still belongs to the first.
  runTo(2350);
  EXPECT_EQ(view->log.back(), "animate 1 to 0");
  runTo(2590);
  EXPECT_EQ(view->onScreen, 2);
  runTo(2600);  // 2.6 s after it was shown, the first is gone
  EXPECT_EQ(view->onScreen, 1);
  EXPECT_EQ(view->log.back(), "remove 1");
  // 100 + 2600 = 2700 ms: the second toast runs its own full course, unaffected by the first.
  runTo(2700);
  EXPECT_EQ(view->onScreen, 0);
  EXPECT_EQ(view->log.back(), "remove 2");
}

class FakeTabBar : public app::TabBadgePresenter {
 public:
  // Keeps every call in order, so the test sees the clearing text as well as the number.
  void setBadgeValue(int tab, const std::string& text) override { seen.emplace_back(tab, text); }
  std::vector<std::pair<int, std::string>> seen;
};

TEST_F(ToolboxTest, BadgeUsageEventsReachabilityAndCookies) {
  auto bar = std::make_shared<FakeTabBar>();
  Utility::setPresenter(std::static_pointer_cast<app::TabBadgePresenter>(bar));
  Utility::showBadgeValue("3");
  Utility::showBadgeValue("");
  // The badge reaches the presenter through the main run loop, so the loop has to turn before
  // anything is recorded. The limit ends the wait if it never arrives.
  ui::RunLoop::runUntil([&] { return bar->seen.size() == 2; }, 5);
  EXPECT_EQ(bar->seen, (std::vector<std::pair<int, std::string>>{{2, "3"}, {2, ""}}));
  // An empty text clears the badge, and Utility remembers that last value too.
  EXPECT_EQ(Utility::badgeValue(), "");

  auto stats = std::make_shared<app::LocalUsageStats>();
  Utility::setService(stats);
  Utility::mobStatus();  // no key: not started
  EXPECT_FALSE(stats->started());
  // The key is read on each mobStatus() call, so setting it now is enough for the next call to
  // start.
  ui::UserDefaults::standard().set(app::AppSettings::kUsageAppKeyKey, "0123456789");
  Utility::mobStatus();
  EXPECT_TRUE(stats->started());
  Utility::mobLogEvent("Tab", Utility::whichTab(3));
  ASSERT_EQ(stats->events().size(), 1u);
  EXPECT_EQ(stats->events()[0].eventId, "Tab");
  EXPECT_EQ(stats->events()[0].label, "搜索");

  using NS = ui::NetworkStatus;
  auto fake = std::make_shared<ui::FakeReachability>();
  ui::Reachability::setSource(fake);
  // The columns are the internet status, the local network status, the expected connection and the
  // expected name. WiFi counts as connected only if the local network is reachable too, while
  // mobile data does not need it. The name follows the internet status alone, so the last row says
  // WiFi without being connected.
  const std::tuple<NS, NS, bool, const char*> nets[] = {
      {NS::ReachableViaWiFi, NS::ReachableViaWiFi, true, "ReachableViaWiFi"},
      {NS::ReachableViaWWAN, NS::NotReachable, true, "ReachableViaWWAN"},
      {NS::NotReachable, NS::NotReachable, false, "NotReachable"},
      {NS::ReachableViaWiFi, NS::NotReachable, false, "ReachableViaWiFi"}};
  for (const auto& [internet, local, connected, name] : nets) {
    fake->set(internet, local);
    EXPECT_EQ(Utility::isConnection(), connected) << name;
    EXPECT_EQ(Utility::whichKindNetName(), name);
  }

  setInfo(ui::Dictionary{{"CFBundleShortVersionString", "1.2.0"}});
  ui::UserDefaults::standard().set(app::AppSettings::kCookieDomainKey, "127.0.0.1");
  // Taken before the cookies are made. They expire 3600 seconds after their own creation, and the
  // tolerance of 5 covers the time in between.
  const double now = ui::Date::now().secondsSince1970;
  const auto cookies = Utility::cookieArr();
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].name, "AppVersion");
  EXPECT_EQ(cookies[0].value, "1.2.0");
  EXPECT_EQ(cookies[1].name, "Device");
  EXPECT_EQ(cookies[1].value, ui::Device::model());
  for (const auto& c : cookies) {
    EXPECT_EQ(c.domain, "127.0.0.1");
    EXPECT_EQ(c.path, "/");
    EXPECT_NEAR(c.expires, now + 3600, 5);
    EXPECT_TRUE(c.isValid());
  }
  // A reply shorter than its Content-Length is a lost connection, never a whole feed.
  ui::HttpResponse cut;
  // The header promises 10 bytes and the body has 3. The status stays 200, so the length is the
  // only sign that something is missing.
  cut.status = 200;
  cut.headers = {{"Content-Length", "10"}};
  cut.body = {'<', 'a', '>'};
  Utility::checkComplete(cut);
  EXPECT_EQ(cut.error, ui::kHttpErrorNetworkConnectionLost);
  EXPECT_TRUE(cut.body.empty());
  // The copy keeps the status and header but also the error and the emptied body, so both are set
  // again before the check.
  ui::HttpResponse whole = cut;
  whole.error = 0;
  whole.body.assign(10, 'x');
  Utility::checkComplete(whole);
  EXPECT_TRUE(whole.ok());

  // The store is shared by the process, so leftovers would change the count of 2. It is emptied
  // again at the end for the same reason.
  ui::HttpCookieStore::shared().clear();
  Utility::addCookieForFind();
  // The cookie domain has no port and still matches a URL with one.
  EXPECT_EQ(ui::HttpCookieStore::shared().cookiesForUrl("http://127.0.0.1:9/search").size(), 2u);
  ui::HttpCookieStore::shared().clear();
}

TEST_F(ToolboxTest, HostSettings) {
  using app::AppSettings;
  for (const char* ok : {"m.vexo.net", "127.0.0.1:8080", "localhost", "[::1]:80", "a-b.c"})
    EXPECT_TRUE(AppSettings::isValidHost(ok)) << ok;
  // Refused are spaces, paths, user parts, a leading dot, an unclosed bracket and bad ports. A
  // port must be a whole number from 1 to 65535, so 0, 65536, an empty one and 80x all fail.
  for (const char* bad : {"", "a b", "host/path", "h:0", "h:65536", "h:", "evil.com@x", ".a", "[::1", "h:80x"})
    EXPECT_FALSE(AppSettings::isValidHost(bad)) << bad;
  EXPECT_EQ(AppSettings::catalogueHost(), AppSettings::kDefaultCatalogueHost);
  ui::UserDefaults::standard().set(AppSettings::kCatalogueHostKey, "127.0.0.5:8000");
  EXPECT_EQ(AppSettings::catalogueHost(), "127.0.0.5:8000");
  ui::UserDefaults::standard().set(AppSettings::kCatalogueHostKey, "evil.com/x?");
  // A stored host that fails the check is passed over for the built-in one, so its path and query
  // never get into a request URL.
  EXPECT_EQ(AppSettings::catalogueHost(), AppSettings::kDefaultCatalogueHost);
  EXPECT_EQ(AppSettings::url("127.0.0.5:8000", "/123/123456.xml"), "http://127.0.0.5:8000/123/123456.xml");
  // The path must begin with a slash. Otherwise it would run into the host or port, so the answer
  // is an empty text.
  EXPECT_EQ(AppSettings::url("127.0.0.5:8000", "relative"), "");
  ui::UserDefaults::standard().set(AppSettings::kFeedTimeoutKey, -3);
  // A negative time-out is refused, while a fraction of a second below is kept as it is.
  EXPECT_EQ(AppSettings::feedTimeoutSeconds(), AppSettings::kDefaultFeedTimeoutSeconds);
  ui::UserDefaults::standard().set(AppSettings::kFeedTimeoutKey, 0.25);
  EXPECT_EQ(AppSettings::feedTimeoutSeconds(), 0.25);
}

TEST_F(ToolboxTest, ScreenServiceSettingsHaveBuiltInValuesAndRefuseMalformedOnes) {
  using app::AppSettings;
  auto& d = ui::UserDefaults::standard();
  EXPECT_EQ(AppSettings::accountHost(), AppSettings::kDefaultAccountHost);
  EXPECT_EQ(AppSettings::feedbackHost(), AppSettings::kDefaultFeedbackHost);
  EXPECT_EQ(AppSettings::accountClientId().size(), AppSettings::kAccountClientIdLength);
  // The address is put together from two settings, the store host and the store id, which is why
  // each is checked before use.
  EXPECT_EQ(
      AppSettings::reviewURL(),
      std::string("itms-apps://") + AppSettings::kDefaultAppStoreHost +
          "/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=" + AppSettings::kDefaultStoreId);
  EXPECT_EQ(AppSettings::contactEmail(), AppSettings::kDefaultContactEmail);
  EXPECT_EQ(AppSettings::contactQQGroup(), AppSettings::kDefaultContactQQGroup);
  // One stored value, the function that reads it back, and whether it is kept or replaced by the
  // built-in value.
  struct Case {
    const char* key;
    const char* value;
    std::string (*read)();
    bool kept;
  };
  // Each setting has one value that is kept and at least one that is refused. The accepted client
  // id has 25 characters; 26 are too many, and 25 in upper case fail as well. An id like 12&x=1
  // would add a parameter of its own to the review address.
  const Case cases[] = {
      {AppSettings::kAccountHostKey, "127.0.0.7:81", AppSettings::accountHost, true},
      {AppSettings::kAccountHostKey, "x/api?", AppSettings::accountHost, false},
      {AppSettings::kFeedbackHostKey, "127.0.0.8", AppSettings::feedbackHost, true},
      {AppSettings::kFeedbackHostKey, "a b", AppSettings::feedbackHost, false},
      {AppSettings::kAccountClientIdKey, "abcdefghijklmnopqrstuvw_y", AppSettings::accountClientId, true},
      {AppSettings::kAccountClientIdKey, "abcdefghijklmnopqrstuvwxyz", AppSettings::accountClientId, false},
      {AppSettings::kAccountClientIdKey, "ABCDEFGHIJKLMNOPQRSTUVWXY", AppSettings::accountClientId, false},
      {AppSettings::kStoreIdKey, "123456789", AppSettings::storeId, true},
      {AppSettings::kStoreIdKey, "12&x=1", AppSettings::storeId, false},
      {AppSettings::kContactEmailKey, "help@example.org", AppSettings::contactEmail, true},
      {AppSettings::kContactEmailKey, "no address", AppSettings::contactEmail, false},
      {AppSettings::kContactQQGroupKey, "123456", AppSettings::contactQQGroup, true},
      {AppSettings::kContactQQGroupKey, "12a", AppSettings::contactQQGroup, false},
  };
  for (const Case& c : cases) {
    // Clears the key first so that the next read gives the built-in value and not something stored
    // before. That value is what a refused text must fall back to.
    d.remove(c.key);
    const std::string builtIn = c.read();
    d.set(c.key, c.value);
    EXPECT_EQ(c.read(), c.kept ? std::string(c.value) : builtIn) << c.key << " = " << c.value;
    d.remove(c.key);
  }
  d.set(AppSettings::kAppStoreHostKey, "127.0.0.9");
  d.set(AppSettings::kStoreIdKey, "42");
  EXPECT_EQ(AppSettings::reviewURL(),
            "itms-apps://127.0.0.9/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=42");
}

TEST_F(ToolboxTest, StreamEncryptionSwitchIsOffUnlessSet) {
  using app::AppSettings;
  EXPECT_FALSE(AppSettings::streamEncryption());
  // The switch is stored as text, and each of these spellings turns it on.
  for (const char* on : {"1", "YES", "true"}) {
    ui::UserDefaults::standard().set(AppSettings::kStreamEncryptionKey, on);
    EXPECT_TRUE(AppSettings::streamEncryption()) << on;
  }
  // The key keeps being overwritten, so the first pass also turns off a switch that was on. An
  // empty text is a stored value, yet it counts as off.
  for (const char* off : {"0", "NO", "false", ""}) {
    ui::UserDefaults::standard().set(AppSettings::kStreamEncryptionKey, off);
    EXPECT_FALSE(AppSettings::streamEncryption()) << off;
  }
}

}  // namespace
