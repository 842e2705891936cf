// What the screens build their queries and pages from: the URL coder's table, the detail feed
// reader's information table, source order, repeated sources and link-less sources, and the
// file names of HTTP downloads that the lists share with the downloader, and the empty-state view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Utility.h"
#include "app/data/AppFolders.h"
#include "app/downloads/DownloadFiles.h"
#include "app/feeds/DetailFeedReader.h"
#include "screens/common/InfoView.h"
#include "ui/view/Application.h"

using app::DetailFeed;
using app::DetailFeedReader;
using app::Utility;

namespace {

// Runs tables of inputs through the text and feed helpers behind the screens and compares the
// exact results. The URL coder is checked in both directions here and for malformed escapes in the
// next test. Feed tests go through parse, which turns a literal document into a DetailFeed, and
// names, which flattens its sources into short strings for comparison. The download tests need the
// application fixture because they write real files, while the last test builds views without a
// display.
TEST(UrlCodingTest, EncodesAndDecodesEveryKindOfText) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"a b", "a%20b"},
      {"1+1=2", "1%2B1%3D2"},
      {"100%", "100%25"},
      {"%41", "%2541"},
      {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {"海贼王", "%E6%B5%B7%E8%B4%BC%E7%8E%8B"},
      {"中 文+", "%E4%B8%AD%20%E6%96%87%2B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utility::urlEncode(c.text), c.encoded) << c.text;
    EXPECT_EQ(Utility::urlDecode(c.encoded), c.text) << c.encoded;
  }
}

TEST(UrlCodingTest, DecodingKeepsWhatIsNoEscape) {
  struct Case {
    const char* text;
    const char* decoded;
  };
  // A "%" not followed by two hexadecimal digits is copied alone, and reading goes on right after
  // it. So "%zz%41" still decodes its second escape, and in "%%41" the second "%" starts one,
  // giving "%A".
  const Case cases[] = {
      {"a+b", "a+b"},       // "+" is no blank in these queries
      {"%e4%b8%ad", "中"},  // either case of hexadecimal digits
      {"100%", "100%"},     // a "%" at the end
      {"%4", "%4"},         // one digit
      {"%zz%41", "%zzA"},   // not hexadecimal
      {"%%41", "%A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utility::urlDecode(c.text), c.decoded) << c.text;
  // Decoding yields raw bytes without judging them, so "%E4%B8" gives two bytes of a three-byte
  // character. Whoever needs real text has to ask isValidUtf8 afterwards.
  EXPECT_TRUE(Utility::isValidUtf8("中文 a"));
  EXPECT_FALSE(Utility::isValidUtf8(Utility::urlDecode("%E4%B8")));     // cut character
  EXPECT_FALSE(Utility::isValidUtf8(Utility::urlDecode("%C0%AF")));     // overlong "/"
  EXPECT_FALSE(Utility::isValidUtf8(Utility::urlDecode("%ED%A0%80")));  // surrogate
}

DetailFeed parse(const std::string& xml) {
  return DetailFeedReader::parserDetailsWithXML(ui::Data(xml.begin(), xml.end()));
}

// Gives one string per source, such as "a:2", or "a(none):0" for a source marked as having no
// links. The mark comes from hasLinks and the number from the list itself, so a disagreement
// between them would show.
std::vector<std::string> names(const DetailFeed& f) {
  std::vector<std::string> out;
  for (const auto& s : f.sources())
    out.push_back(s.name + (s.hasLinks ? "" : "(none)") + ":" + std::to_string(s.links.size()));
  return out;
}

TEST(DetailFeedReaderTest, ReadsTheInformationTable) {
  // The second entry holds only an area. It replaces that one value and leaves the name, image,
  // actors and year of the first entry in place.
  const DetailFeed f = parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<detail><vx_data><name>海贼王(TS)[HD](TS)</name><img>999.jpg</img><playactor>a, b</playactor>
<upload_time>2013-05-01</upload_time><area>日本</area><desc>x</desc></vx_data>
<vx_data><area>中国</area></vx_data></detail>)");
  EXPECT_EQ(f.info[DetailFeedReader::kNameKey].stringValue(), "海贼王");
  EXPECT_EQ(f.info[DetailFeedReader::kImageKey].stringValue(), "999.jpg");
  EXPECT_EQ(f.info[DetailFeedReader::kActorKey].stringValue(), "a, b");
  EXPECT_EQ(f.info[DetailFeedReader::kYearKey].stringValue(), "2013-05-01");
  EXPECT_EQ(f.info[DetailFeedReader::kAreaKey].stringValue(), "中国");  // a later entry wins
  EXPECT_FALSE(f.info.contains(DetailFeedReader::kDirectorKey));        // absent element, absent key
  EXPECT_TRUE(f.logoNamesortedArray.empty());

  // Tags are removed wherever they stand, in one pass. In "((TS)TS)" taking out the inner "(TS)"
  // leaves a new "(TS)", which stays because the result is not searched again.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"Film(TS)", "Film"}, {"Film[1080P]", "Film"}, {"A(TS)B(TS)", "AB"}, {"[x]", ""}, {"((TS)TS)", "(TS)"}})
    EXPECT_EQ(DetailFeedReader::displayName(in), out) << in;
}

TEST(DetailFeedReaderTest, SourcesInFeedOrderWithRepeatsAndLinklessOnesMarked) {
  struct Case {
    const char* what;
    const char* playlist;
    std::vector<std::string> sources;  // name(none when link-less):link count, in order
    std::vector<std::string> tableNames;
  };
  // Plain list elements form the feed's own source, which gets a fixed name; other elements are
  // named by their tag. A link-less own source is still in the table, while a link-less named one
  // is only among the sources. In the repeated case the second "a" holds two links yet reports
  // one, because links are looked up by name and the first element answers.
  const Case cases[] = {
      {"own source", "<list>vxfilm://1</list><list>vxfilm://2</list><list>vxfilm://3</list>", {"维索:3"}, {"维索"}},
      {"own source without links", "<list/>", {"维索(none):0"}, {"维索"}},
      {"two sources", "<a><u>http://a/1</u><u>http://a/2</u></a><b><u>http://b/1</u></b>", {"a:2", "b:1"}, {"a", "b"}},
      {"a first source without links", "<a/><b><u>http://b/1</u></b>", {"a(none):0", "b:1"}, {"b"}},
      {"a repeated source reads its first element twice",
       "<a><u>1</u></a><b><u>2</u></b><a><u>3</u><u>4</u></a>",
       {"a:1", "b:1", "a:1"},
       {"a", "b"}},
      {"an empty playlist", "", {}, {}},
      {"link elements without text", "<a><u/><u>x</u></a>", {"a:1"}, {"a"}},
      {"a comment names no source", "<!-- c --><a><u>x</u></a>", {"a:1"}, {"a"}},
      {"an element named text is listed in the table only",
       "<text><u>t</u></text><a><u>x</u></a>",
       {"a:1"},
       {"a", "text"}},
  };
  for (const Case& c : cases) {
    // Each playlist is wrapped in the smallest feed that the reader accepts.
    const DetailFeed f = parse(std::string("<d><vx_data><playlist>") + c.playlist + "</playlist></vx_data></d>");
    EXPECT_EQ(names(f), c.sources) << c.what;
    std::vector<std::string> table;
    // The table does not follow the feed: in the last case "text" comes first in the playlist but
    // after "a" here.
    for (const auto& [name, links] : f.listDic) table.push_back(name);
    EXPECT_EQ(table, c.tableNames) << c.what;
  }
  // Links keep their text and order exactly; playlists of later entries add to the same list.
  const DetailFeed two = parse(
      "<d><vx_data><playlist><a><u> http://a/1 </u><u>http://a/2?x=1&amp;y=2</u></a></playlist></vx_data>"
      "<vx_data><playlist><list>vxfilm://own</list></playlist></vx_data></d>");
  ASSERT_EQ(two.sources().size(), 2u);
  // The blanks around the first address are kept, and "&amp;" arrives as "&" because the XML
  // parser resolves it.
  EXPECT_EQ(two.sources()[0].links, (std::vector<std::string>{" http://a/1 ", "http://a/2?x=1&y=2"}));
  EXPECT_EQ(two.sources()[1].name, "维索");
}

TEST(DetailFeedReaderTest, AnythingButAFeedGivesNothing) {
  // The last input is a feed cut off after its opening tags; it gives an empty result, just like a
  // page that is no feed.
  for (const char* bytes : {"", "not xml", "<html><body>404</body></html>", "<d><item/></d>", "<d><vx_data>"})
    EXPECT_TRUE(parse(bytes).empty()) << bytes;
}

class DownloadFilesTest : public apptest::AppTest {};

TEST_F(DownloadFilesTest, NamesNeverLeaveTheCachesFolder) {
  const std::string caches = app::AppFolders::cachePath();
  struct Case {
    const char* name;
    const char* link;
    const char* file;
  };
  // Slashes, backslashes and line breaks become "_", which keeps a name to one path component. An
  // empty name, "." or ".." is dropped in favour of the link's last component, without its query.
  // That component is chosen before decoding, so "..%2F..%2Fx.mp4" stays whole and becomes
  // ".._.._x.mp4". If it decodes to ".." or is missing, "default" is used.
  const Case cases[] = {
      {"海贼王.3", "http://h/x/op3.mp4", "海贼王.3"},
      {"a/b.3", "http://h/x.mp4", "a_b.3"},
      {"../../../etc/passwd", "http://h/x.mp4", ".._.._.._etc_passwd"},
      {"a\\b\nc", "http://h/x.mp4", "a_b_c"},
      {"..", "http://h/dir/film%20one.mp4?token=1", "film one.mp4"},
      {"", "http://h/dir/%2E%2E", "default"},
      {".", "http://h/dir/..%2F..%2Fx.mp4", ".._.._x.mp4"},
      {"", "http://h", "default"},
  };
  for (const Case& c : cases) {
    const std::string path = app::DownloadFiles::httpOutputPath(c.name, c.link);
    EXPECT_EQ(path, caches + "/" + c.file) << c.name << " " << c.link;
    // The state file sits beside its output, so the rules for the name cover both.
    EXPECT_EQ(app::DownloadFiles::httpStatePath(c.name, c.link), path + ".st");
  }
  // Deleting an item removes its output and state file, and nothing outside the folder.
  const std::string outside = home_ + "/victim";
  ASSERT_TRUE(uitest::writeBytes(outside, "keep"));
  // Through the same replacement this name becomes ".._victim" inside the caches folder.
  const std::string name = "../victim";
  ASSERT_TRUE(uitest::writeBytes(app::DownloadFiles::httpOutputPath(name, "http://h/v"), "data"));
  ASSERT_TRUE(uitest::writeBytes(app::DownloadFiles::httpStatePath(name, "http://h/v"), "state"));
  // With a state file beside it, the output does not count as finished.
  EXPECT_FALSE(app::DownloadFiles::httpDownloadComplete(name, "http://h/v"));
  EXPECT_TRUE(app::DownloadFiles::removeHttpDownload(name, "http://h/v"));
  EXPECT_FALSE(testsupport::FileExists(app::DownloadFiles::httpOutputPath(name, "http://h/v")));
  EXPECT_EQ(uitest::readBytes(outside), "keep");
}

TEST(InfoViewTest, AnEmptyStateReplacesTheOneBeforeIt) {
  ui::Application::initHeadless();
  // A subclass is also found by subviewsOfType, but show and removeAll have to leave it alone.
  class OtherInfo : public screens::InfoView {};
  auto page = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 411));
  auto unrelated = std::make_shared<OtherInfo>();
  page->addSubview(unrelated);
  for (int i = 0; i < 3; ++i) screens::InfoView::show(page, "SearchNo", {160, 155});
  const auto shown = page->subviewsOfType<screens::InfoView>();
  ASSERT_EQ(shown.size(), 2u);  // one empty state, and the subclass that is not one
  // Picks the other view by identity, so the test does not depend on the order of the subviews.
  const auto& info = shown[0].get() == unrelated.get() ? shown[1] : shown[0];
  // The given point is the centre: 102 + 116 / 2 = 160 and 144.5 + 21 / 2 = 155.
  EXPECT_EQ(info->frame(), ui::Rect(102, 144.5, 116, 21));
  EXPECT_EQ(info->className(), "screens::InfoView");
  EXPECT_EQ(screens::InfoView::removeAll(page), 1u);
  EXPECT_EQ(page->subviews().size(), 1u);
  // Without a page nothing is created and the result is null.
  EXPECT_EQ(screens::InfoView::show(nullptr, "SearchNo", {0, 0}), nullptr);
}

}  // namespace
