// The catalogue feed parsers: the list, hot-keyword and detail operations with their delegate
// calls, the two whole-document readers, and the version feed with its comparison.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "app/feeds/CatalogueFeedReader.h"
#include "app/feeds/ParseOperation.h"
#include "app/feeds/ParseOperationForDetail.h"
#include "app/feeds/ParseOperationForSearch.h"
#include "app/feeds/VersionInfoParser.h"
#include "ui/OperationQueue.h"

using app::CatalogueFeedReader;
using app::VersionInfoParser;

namespace {

// Copies the characters byte for byte, so the Chinese literals and deliberately broken documents
// in these tests reach the parsers exactly as written.
ui::Data bytes(const std::string& s) { return ui::Data(s.begin(), s.end()); }
// The path is joined below the fixture directory with a slash, so callers pass it relative, as in
// "search/default.xml".
ui::Data fixture(const std::string& rel) {
  return bytes(uitest::readBytes(std::string(VEXO_FEED_FIXTURES) + "/" + rel));
}

// Records the delegate calls in order, with the thread they came on.
class ListDelegate : public app::ParseOperationDelegate {
 public:
  void didFinishParsing(const std::vector<app::VideoBasicRecord>& r) override {
    // The calls arrive on the queue's thread while the test owns the object, so each callback
    // takes the lock before it touches the recorded state.
    std::lock_guard<std::mutex> g(m);
    calls.push_back("finish " + std::to_string(r.size()));
    records = r;
    thread = std::this_thread::get_id();
  }
  void passTotalToUI(std::optional<int> total) override {
    std::lock_guard<std::mutex> g(m);
    // An absent total is recorded as "total nil", which keeps it apart from a total of zero,
    // "total 0".
    calls.push_back(total ? "total " + std::to_string(*total) : std::string("total nil"));
  }
  void parseErrorOccurred(const ui::XmlError&) override {
    std::lock_guard<std::mutex> g(m);
    calls.push_back("error");
  }
  std::mutex m;
  std::vector<std::string> calls;
  std::vector<app::VideoBasicRecord> records;
  std::thread::id thread;
};

// Runs one list operation on a real queue and blocks until the queue has drained. After that no
// further callback can come, so tests read the returned delegate without taking its mutex. The
// local shared_ptr keeps the delegate alive during the parse; the orphaned case below covers an
// operation whose delegate is gone.
std::shared_ptr<ListDelegate> parseList(const ui::Data& data) {
  auto d = std::make_shared<ListDelegate>();
  ui::OperationQueue q("feed");
  q.addOperation(std::make_shared<app::ParseOperation>(data, d));
  q.waitUntilAllOperationsAreFinished();
  return d;
}

class FeedParserTest : public apptest::AppTest {};

TEST_F(FeedParserTest, TextOutsideEntriesNeverReachesAValue) {
  const std::string head = "<?xml version=\"1.0\"?><root>";
  // Stray text sits in three places: "junk" before the first entry, "lead" inside it ahead of the
  // id, and "9" between the entries. If text were carried over into the next field, the ids would
  // read "lead1" and "92" instead of "1" and "2".
  auto d = parseList(
      bytes(head + "junk<vx_data>lead<id>1</id><name>A</name></vx_data>\n9<vx_data><id>2</id></vx_data></root>"));
  ASSERT_EQ(d->records.size(), 2u);
  EXPECT_EQ(d->records[0].videoIDString, "1");
  EXPECT_EQ(d->records[1].videoIDString, "2");
  // The second entry has no name. It must stay unset and not inherit "A" from the entry before it.
  EXPECT_EQ(d->records[1].videoName, std::nullopt);
}

TEST_F(FeedParserTest, ListFeedFixtureOnTheOperationsThread) {
  auto d = parseList(fixture("search/default.xml"));
  // The whole call list is compared, so the order counts too: the records are delivered first and
  // the total follows.
  EXPECT_EQ(d->calls, (std::vector<std::string>{"finish 3", "total 42"}));
  // The delegate is called directly on the thread that ran the parse, not on the caller's. A
  // delegate that touches the interface therefore has to switch threads itself.
  EXPECT_NE(d->thread, std::this_thread::get_id());
  const app::VideoBasicRecord& r = d->records.at(0);
  EXPECT_EQ(r.videoIDString, "123456");
  EXPECT_EQ(r.videoName, "让子弹飞");
  EXPECT_EQ(r.imageURLString, "123456.jpg");
  EXPECT_EQ(r.videoType, "电影");
  EXPECT_EQ(r.videoNumberString, "4.35");
  // Unset is expected here; an empty string would not satisfy this check.
  EXPECT_EQ(r.videoIcon, std::nullopt);

  // A missing image stays missing; Chinese-named elements are simply not fields.
  auto hot = parseList(fixture("catalogue/thehotmovie_2.xml"));
  EXPECT_EQ(hot->records.at(2).imageURLString, std::nullopt);
  // The same fixture read by CatalogueFeedReader gives "  Film (TS) ". The operation trims that to
  // "Film (TS)" and then removes "(TS)", which leaves the single space at the end.
  EXPECT_EQ(hot->records.at(1).videoName, "Film ");
  auto zh = parseList(fixture("search/default.zh.xml"));
  EXPECT_EQ(zh->calls, (std::vector<std::string>{"finish 1", "total nil"}));
  EXPECT_EQ(zh->records.at(0).videoIDString, std::nullopt);
  EXPECT_EQ(zh->records.at(0).videoName, "让子弹飞");
}

TEST_F(FeedParserTest, CancelledOrOrphanedOperationsSendNothing) {
  auto d = std::make_shared<ListDelegate>();
  auto op = std::make_shared<app::ParseOperation>(fixture("search/default.xml"), d);
  // Cancelled before it starts, the operation must still accept start() but stay silent. It is
  // started without a queue, so it runs on this thread and the result can be checked at once.
  op->cancel();
  op->start();
  EXPECT_TRUE(d->calls.empty());

  // Cancelled while parsing a long feed.
  std::string big = "<root>";
  // The feed has 200000 entries so that the parse is still under way when the cancel below reaches
  // it.
  for (int i = 0; i < 200000; ++i) big += "<vx_data><id>" + std::to_string(i) + "</id><name>n</name></vx_data>";
  big += "</root>";
  op = std::make_shared<app::ParseOperation>(bytes(big), d);
  ui::OperationQueue q("feed");
  q.addOperation(op);
  while (!op->isExecuting() && !op->isFinished()) std::this_thread::yield();
  op->cancel();
  // The wait must succeed before the calls are read: while the operation still runs, a late
  // callback could slip in after the check. The same delegate served the first case, so an empty
  // list here covers both.
  ASSERT_TRUE(op->waitUntilFinished(30));
  EXPECT_TRUE(d->calls.empty());

  // The delegate went away first: the parse runs and nobody is called.
  auto gone = std::make_shared<ListDelegate>();
  op = std::make_shared<app::ParseOperation>(fixture("search/default.xml"), gone);
  // Drops the last reference the test holds, so the operation is left with a delegate that no
  // longer exists when start() runs.
  gone.reset();
  op->start();
  EXPECT_TRUE(op->isFinished());
}

// Needs no mutex, unlike ListDelegate, because its tests call start() directly and the callbacks
// run on the test's own thread.
class HotDelegate : public app::ParseOperationForSearchDelegate {
 public:
  void didFinishHotSearchParsing(const std::vector<app::VideoSearchRecord>& r) override {
    // A record without a name is stored as "<nil>", so it cannot be mistaken for a keyword that is
    // present but empty.
    for (const auto& k : r) names.push_back(k.videoName.value_or("<nil>"));
    calls.push_back("finish");
  }
  void hotSearchParseErrorOccurred(const ui::XmlError&) override { calls.push_back("error"); }
  std::vector<std::string> names, calls;
};

TEST_F(FeedParserTest, HotKeywordsTrimmedInDocumentOrder) {
  auto d = std::make_shared<HotDelegate>();
  std::make_shared<app::ParseOperationForSearch>(fixture("hotkeys.xml"), d)->start();
  EXPECT_EQ(d->calls, std::vector<std::string>{"finish"});
  EXPECT_EQ(d->names, (std::vector<std::string>{"让子弹飞", "甄嬛传", "Friends", "海贼王"}));
  d = std::make_shared<HotDelegate>();
  // In this cut-off document "stray" and "x" lie outside the keyword elements and are ignored, and
  // " a " is trimmed to "a". The "b" belongs to the nested element, so its keyword comes out
  // empty. The last element never closes, so "c" is not delivered. The error is reported first,
  // and finish still follows with the two complete keywords.
  std::make_shared<app::ParseOperationForSearch>(
      bytes("<k>stray<video_name> a </video_name>x<video_name><i>b</i></video_name><video_name>c"), d)
      ->start();
  EXPECT_EQ(d->calls, (std::vector<std::string>{"error", "finish"}));
  EXPECT_EQ(d->names, (std::vector<std::string>{"a", ""}));
}

TEST_F(FeedParserTest, ListReaderKeepsTextsAsTheyAre) {
  EXPECT_TRUE(CatalogueFeedReader::parserVideoItemWithXML({}).empty());
  // A document that breaks off inside its first entry gives an empty list; the half-read entry is
  // not returned.
  EXPECT_TRUE(CatalogueFeedReader::parserVideoItemWithXML(bytes("<a><vx_data>")).empty());
  const auto items = CatalogueFeedReader::parserVideoItemWithXML(fixture("catalogue/thehotmovie_2.xml"));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["id"].stringValue(), "123456");
  // The keys are compared as a sequence, so their order is part of the expectation as well as
  // their names.
  EXPECT_EQ(items[0].keys(), (std::vector<std::string>{"id", "name", "img", "dafen_num", "type"}));
  EXPECT_EQ(items[1]["name"].stringValue(), "  Film (TS) ");
  // A missing element leaves its key out altogether. Callers have to test for the key and not for
  // an empty value.
  EXPECT_FALSE(items[2].contains("img"));
  const auto categories = CatalogueFeedReader::parserVideoItemWithXML(fixture("catalogue/videoCategory.xml"));
  ASSERT_EQ(categories.size(), 5u);
  EXPECT_EQ(categories[4]["name"].stringValue(), "其他");
}

TEST_F(FeedParserTest, DetailReaderSources) {
  EXPECT_TRUE(CatalogueFeedReader::parserDetailsWithXML({}).empty());
  app::SourceLinks own = CatalogueFeedReader::parserDetailsWithXML(fixture("detail/default.xml"));
  ASSERT_EQ(own.size(), 1u);
  // Links held in plain list elements are gathered under the fixed key "维索", while other sources
  // are keyed by the name of their element.
  ASSERT_EQ(own["维索"].size(), 3u);
  EXPECT_EQ(own["维索"][0], "vxfilm://hash=ABCDEFGHIJKLMNOPQRSTUVWXYZ234567|name=op001.mkv|size=104857600");
  const app::SourceLinks others = CatalogueFeedReader::parserDetailsWithXML(fixture("detail/123456.xml"));
  EXPECT_EQ(others,
            (app::SourceLinks{
                {"letv", {"http://v.example.com/letv/123456_1.html", "http://v.example.com/letv/123456_2.html"}},
                {"youku", {"http://v.example.com/youku/123456_1.html", "http://v.example.com/youku/123456_2.html"}}}));
  const app::SourceLinks zh = CatalogueFeedReader::parserDetailsWithXML(fixture("detail/default.zh.xml"));
  EXPECT_EQ(zh.at("优酷").size(), 2u);
  EXPECT_EQ(zh.at("乐视").size(), 1u);
  // Empty playlists and empty links are skipped, a repeated source reads its first element, and
  // a later entry replaces an earlier one's source.
  const std::string tricky =
      "<d><vx_data><playlist/></vx_data><vx_data><playlist><a><u>1</u><u/></a><a><u>2</u></a></playlist></vx_data>"
      "<vx_data><playlist><list>x</list><list/></playlist></vx_data>"
      "<vx_data><playlist><list>y</list></playlist></vx_data><vx_data><name>no playlist</name></vx_data></d>";
  // The first entry's playlist is empty and adds nothing. The second gives "a" the link "1": its
  // empty link is skipped and the repeated "a" holding "2" is ignored. The third sets "维索" to "x"
  // and the fourth replaces that with "y". Replacement goes source by source, so "a" survives, and
  // the entry without a playlist changes nothing.
  EXPECT_EQ(CatalogueFeedReader::parserDetailsWithXML(bytes(tricky)),
            (app::SourceLinks{{"a", {"1"}}, {"维索", {"y"}}}));
}

TEST_F(FeedParserTest, VersionFeedAndComparison) {
  EXPECT_EQ(VersionInfoParser::parseXML(fixture("version/versioninfo.xml")),
            (std::vector<std::string>{"1.0.0", "1.2.0"}));
  // The result is a plain list of texts without labels. With one version missing, the caller
  // cannot tell which one is left, and verdict() below answers Nothing unless there are exactly
  // two.
  EXPECT_EQ(VersionInfoParser::parseXML(fixture("version/newonly.xml")), std::vector<std::string>{"9.9.9"});
  EXPECT_TRUE(VersionInfoParser::parseXML(bytes("not xml")).empty());
  // Both iphone elements contribute although they sit at different depths, giving "1", "2" and
  // "3".
  EXPECT_EQ(VersionInfoParser::parseXML(bytes("<a><iphone><minver>1</minver><newver>2</newver></iphone>"
                                              "<b><iphone><newver>3</newver></iphone></b></a>"))
                .size(),
            3u);

  // Parts are compared as numbers, so "1.10" is above "1.2.0" because 10 exceeds 2, where a text
  // comparison would say the opposite. Missing parts count as zero, leading zeros do not matter,
  // "abc" counts as 0 and the letters in "2beta" are dropped. In the last row the oversized first
  // parts tie and the second parts, 1 and 2, decide.
  const std::tuple<const char*, const char*, int> compare[] = {
      {"1.2.0", "1.3.0", -1},
      {"1.2.0", "1.2.1", -1},
      {"1.10", "1.2.0", 1},
      {"1.2.0", "1.10", -1},
      {"1.2", "1.2.0", 0},
      {"1.2.0", "1.2.0", 0},
      {"abc", "0", 0},
      {"2", "1.99.99", 1},
      {"01.002", "1.2", 0},
      {"1.2beta", "1.2", 0},
      {"99999999999999999999.1", "99999999999999999999.2", -1}};
  for (const auto& [a, b, want] : compare)
    EXPECT_EQ(VersionInfoParser::compareVersions(a, b), want) << a << " vs " << b;

  using V = app::VersionVerdict;
  // Each list holds the minimum version and then the newest. An app at 1.2.0 is forced when the
  // minimum is 1.2.1, but a minimum equal to its own version is still accepted and leads to an
  // offer when 1.3.0 is the newest. One or three versions give Nothing, even when the number is as
  // high as 9.9.9.
  const std::tuple<const char*, std::vector<std::string>, V> verdicts[] = {
      {"1.2.0", {"1.2.0", "1.3.0"}, V::OfferUpdate},
      {"1.2.0", {"1.2.1", "1.3.0"}, V::ForceUpdate},
      {"1.2.0", {"1.0", "1.10"}, V::OfferUpdate},
      {"1.2.0", {"1.0", "1.2.0"}, V::Nothing},
      {"1.2.0", {"9.9.9"}, V::Nothing},
      {"1.2.0", {"1", "2", "3"}, V::Nothing}};
  for (const auto& [app, versions, want] : verdicts) EXPECT_EQ(VersionInfoParser::verdict(app, versions), want);
}

// The detail feed operation: records and play links on the operation's thread, errors first.
class DetailDelegate : public app::ParseOperationForDetailDelegate {
 public:
  void didFinishParsingForDetails(const std::vector<app::VideoDetailRecord>& r) override {
    std::lock_guard<std::mutex> g(m);
    calls.push_back("finish " + std::to_string(r.size()));
    records = r;
    thread = std::this_thread::get_id();
  }
  // The links come as one flat list in a call of their own, not attached to the record of the
  // entry they were found in.
  void passVideoLinkArrToUI(const std::vector<std::string>& l) override {
    std::lock_guard<std::mutex> g(m);
    calls.push_back("links " + std::to_string(l.size()));
    links = l;
  }
  void parseErrorOccurredForDetails(const ui::XmlError&) override {
    std::lock_guard<std::mutex> g(m);
    calls.push_back("error");
  }
  std::mutex m;
  std::vector<std::string> calls;
  std::vector<app::VideoDetailRecord> records;
  std::vector<std::string> links;
  std::thread::id thread;
};

// Works like parseList: the queue has drained before the delegate is returned, so its fields can
// be read without the lock.
std::shared_ptr<DetailDelegate> parseDetail(const ui::Data& data) {
  auto d = std::make_shared<DetailDelegate>();
  ui::OperationQueue q("feed");
  q.addOperation(std::make_shared<app::ParseOperationForDetail>(data, d));
  q.waitUntilAllOperationsAreFinished();
  return d;
}

TEST_F(FeedParserTest, DetailOperationFillsRecordsAndLinks) {
  auto d = parseDetail(fixture("detail/default.xml"));
  EXPECT_EQ(d->calls, (std::vector<std::string>{"finish 1", "links 3"}));
  EXPECT_NE(d->thread, std::this_thread::get_id());
  const app::VideoDetailRecord& r = d->records.at(0);
  // The suffix "[HD]" stays in the name; the clean-up that removes "(TS)" does not extend to it.
  EXPECT_EQ(r.videoName, "海贼王[HD]");
  EXPECT_EQ(r.videoPlayActorStr, "田中真弓");
  EXPECT_EQ(r.videoDirectorStr, "宇田钢之介");
  EXPECT_EQ(r.videoYearStr, "1999-10-20");
  EXPECT_EQ(r.videoAreaStr, "日本");
  EXPECT_EQ(r.videoGradeStr, std::nullopt);
  EXPECT_EQ(d->links.at(0), "vxfilm://hash=ABCDEFGHIJKLMNOPQRSTUVWXYZ234567|name=op001.mkv|size=104857600");
  EXPECT_EQ(d->links.at(2), "vxfilm://hash=CDEFGHIJKLMNOPQRSTUVWXYZ234567AB|name=op003.mkv|size=104857602");

  // Trimmed before "(TS)" goes; links outside an entry are not the programme's; an entry still
  // open when the next starts is dropped.
  d = parseDetail(
      bytes("<d><list>stray</list><vx_data><name>  Film (TS) </name><dafen_num> 4.5 </dafen_num><desc>x</desc>"
            "<playlist><list> a </list><list>b</list></playlist></vx_data><vx_data><name>dropped</name>"
            "<vx_data><name>B</name></vx_data></vx_data></d>"));
  // Two records remain, "Film " and "B", because "dropped" was still open when the entry for "B"
  // began. Two links remain, since "stray" came before the first entry.
  EXPECT_EQ(d->calls, (std::vector<std::string>{"finish 2", "links 2"}));
  EXPECT_EQ(d->records.at(0).videoName, "Film ");
  EXPECT_EQ(d->records.at(0).videoGradeStr, "4.5");
  EXPECT_EQ(d->records.at(0).videoDetailsStr, "x");
  EXPECT_EQ(d->records.at(1).videoName, "B");
  EXPECT_EQ(d->links, (std::vector<std::string>{"a", "b"}));

  // Cut off in the second entry: the error, then what was complete before it.
  d =
      parseDetail(bytes("<d><vx_data><name>A</name><playlist><list>1</list></playlist></vx_data>"
                        "<vx_data><name>B</name><playlist><list>2</list>"));
  // Records and links are completed separately. Entry "B" never closes, so one record is finished,
  // but its list element "2" did close and is delivered along with "1".
  EXPECT_EQ(d->calls, (std::vector<std::string>{"error", "finish 1", "links 2"}));

  // Cancelled, or its delegate gone: nothing is sent.
  auto cancelled = std::make_shared<DetailDelegate>();
  auto op = std::make_shared<app::ParseOperationForDetail>(fixture("detail/default.xml"), cancelled);
  op->cancel();
  op->start();
  EXPECT_TRUE(cancelled->calls.empty());
  auto gone = std::make_shared<DetailDelegate>();
  op = std::make_shared<app::ParseOperationForDetail>(fixture("detail/default.xml"), gone);
  gone.reset();
  op->start();
  EXPECT_TRUE(op->isFinished());
}

}  // namespace
