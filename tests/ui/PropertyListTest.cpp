// Property lists: byte-for-byte agreement with Python's plistlib, strict reading of damaged
// files, the binary form, and atomic replacement that survives a kill mid-write.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "UiTestSupport.h"
#include "support/ByteFiles.h"
#include "support/ChildProcess.h"
#include "ui/AtomicFile.h"
#include "ui/PropertyList.h"

using ui::Array;
using ui::Dictionary;
using ui::PropertyList;
using ui::Value;

namespace {

class PropertyListTest : public uitest::UiTest {
 protected:
  std::string path(const std::string& name) const { return home_ + "/" + name; }

  // python3 <script> <args...> with the script written to the test home.
  int python(const std::string& script, const std::vector<std::string>& args) {
    const std::string file = path("oracle.py");
    EXPECT_TRUE(testsupport::WriteFileText(file, script));
    std::vector<std::string> argv{"python3", file};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgram(argv);
  }
};

// A store the way the client keeps one: records of strings and numbers, plus every other type.
const char kFixtureScript[] = R"PY(
import plistlib, sys, datetime
records = {
  "5011": {"detailsVideoName": "大闹天宫.3", "detailsVideoLink": "vxfilm://key=AB&name=a<b>.mkv",
           "playTimeKey": "1:2:3", "detailsVideoDate": datetime.datetime(2013, 5, 6, 7, 8, 9),
           "detailsVideoCompletePercent": 100.0, "categoryVideoUseDivideKey": True},
  "77": {"detailsVideoGrade": "8.500000", "detailsVideoCompletePercent": 0.1, "empty": "",
         "lines": "a\nb\tc", "n": -42, "big": 9223372036854775807, "flag": False},
  "bin": {"data": bytes(range(256)), "none": b"", "nested": [[], {}, [1, 2.5e-07, 1e+16]]},
}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(records, f)
)PY";

const char kRoundTripScript[] = R"PY(
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    v = plistlib.load(f)
with open(sys.argv[2], "wb") as f:
    plistlib.dump(v, f)
)PY";

TEST_F(PropertyListTest, PlistlibFixtureRoundTripsByteForByte) {
  const std::string fixture = path("fixture.plist");
  ASSERT_EQ(python(kFixtureScript, {fixture}), 0);
  const std::string original = testsupport::ReadFileText(fixture);

  const auto v = PropertyList::readFile(fixture);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["5011"]["detailsVideoName"].stringValue(), "大闹天宫.3");
  EXPECT_EQ((*v)["5011"]["detailsVideoLink"].stringValue(), "vxfilm://key=AB&name=a<b>.mkv");
  EXPECT_DOUBLE_EQ((*v)["5011"]["detailsVideoDate"].date()->secondsSince1970, 1367824089.0);
  EXPECT_EQ((*v)["77"]["n"].integerValue(), -42);
  EXPECT_EQ((*v)["77"]["big"].integerValue(), INT64_MAX);
  EXPECT_EQ((*v)["bin"]["data"].data()->size(), 256u);
  EXPECT_TRUE((*v)["5011"]["categoryVideoUseDivideKey"].boolValue());

  const auto xml = PropertyList::toXml(*v);
  ASSERT_TRUE(xml.has_value());
  EXPECT_EQ(*xml, original);
}

TEST_F(PropertyListTest, OurWritingReadsBackThroughPlistlibUnchanged) {
  Dictionary record;
  record.set("detailsVideoName", "天下.12");
  record.set("z-last", Value(ui::Date{0}));
  record.set("a-first", Value(3.0));
  record.set("mixed", Array{Value(1), Value("two"), Value(false), Value(ui::Data{1, 2, 3}), Value(Dictionary{})});
  record.set("control", "bell\x07 and cr\r\nlf");
  const Value store(Dictionary{{"1", Value(record)}, {"10", Value("x")}, {"9", Value(Array{})}});

  const std::string ours = path("ours.plist");
  ASSERT_TRUE(PropertyList::writeFile(ours, store));
  const std::string again = path("again.plist");
  ASSERT_EQ(python(kRoundTripScript, {ours, again}), 0);
  EXPECT_EQ(testsupport::ReadFileText(again), testsupport::ReadFileText(ours));
  // Control characters cannot travel in XML: the bell became U+FFFD, CR LF became LF.
  EXPECT_EQ((*PropertyList::readFile(ours))["1"]["control"].stringValue(), "bell\xEF\xBF\xBD and cr\nlf");
}

TEST_F(PropertyListTest, EveryTruncationOfAFileReadsAsMissing) {
  const Value store(Dictionary{{"k", Value(Dictionary{{"a", Value("1")}, {"b", Value(Array{Value(1), Value(2.5)})}})},
                               {"z", Value("end")}});
  const std::string xml = *PropertyList::toXml(store);
  const auto bin = *PropertyList::toBinary(store);
  // Every cut inside the document (only the final line feed may go without changing it).
  ASSERT_EQ(xml.back(), '\n');
  for (size_t n = 0; n + 1 < xml.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_FALSE(PropertyList::parse(reinterpret_cast<const uint8_t*>(xml.data()), n).has_value());
  }
  for (size_t n = 0; n < bin.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_FALSE(PropertyList::parse(bin.data(), n).has_value());
  }
  EXPECT_EQ(*PropertyList::parse(xml), store);
  EXPECT_EQ(*PropertyList::parse(bin), store);
  // On disk too: a cut file reads as missing.
  const std::string file = path("cut.plist");
  ASSERT_TRUE(testsupport::WriteFileText(file, xml.substr(0, xml.size() - 9)));
  EXPECT_FALSE(PropertyList::readFile(file).has_value());
  EXPECT_FALSE(PropertyList::readFile(path("absent.plist")).has_value());
}

TEST_F(PropertyListTest, DamagedAndHostileDocumentsAreRefused) {
  const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  const std::string tail = "</plist>";
  const char* bodies[] = {
      "<dict><key>a</key></dict>",                          // key without value
      "<dict><string>x</string><string>y</string></dict>",  // value without key
      "<integer>12abc</integer>",
      "<integer>99999999999999999999</integer>",
      "<real>abc</real>",
      "<date>2020-02-30T00:00:00Z</date>",
      "<data>!!!!</data>",
      "<string>a<b/></string>",
      "<unknown/>",
      "<string>a</string><string>b</string>",  // two roots
      "<dict>text<key>a</key><true/></dict>",
  };
  for (const char* b : bodies) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(PropertyList::parse(head + b + tail).has_value());
  }
  // Entities are never fetched or expanded: a document declaring one is refused outright.
  EXPECT_FALSE(PropertyList::parse("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM "
                                   "\"file:///etc/passwd\">]><plist><string>&e;</string></plist>")
                   .has_value());
  EXPECT_FALSE(PropertyList::parse("<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                                   "<plist><string>&b;</string></plist>")
                   .has_value());
  // The standard doctype (external, never loaded) and character references are fine.
  const auto ok = PropertyList::parse(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><string>&#x4e2d;&amp;</string>"
      "</plist>");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->stringValue(), "中&");
  // Deep nesting stops at the parser's limits instead of the stack.
  std::string deep = head;
  for (int i = 0; i < 100000; ++i) deep += "<array>";
  EXPECT_FALSE(PropertyList::parse(deep).has_value());
}

TEST_F(PropertyListTest, BinaryFormRefusesCyclesAndDeepNesting) {
  // bplist00 with object 0 = array holding a reference to itself.
  std::string cyc = "bplist00";
  cyc += "\xA1\x00";                         // object 0 at offset 8: [ref 0]
  cyc += '\x08';                             // offset table: one 1-byte entry
  cyc += std::string(6, '\0') + "\x01\x01";  // offset size 1, ref size 1
  cyc += std::string(7, '\0') + "\x01";      // one object
  cyc += std::string(8, '\0');               // top object 0
  cyc += std::string(7, '\0') + "\x0A";      // offset table at 10
  EXPECT_FALSE(PropertyList::parse(cyc).has_value());

  // 200000 arrays, each holding the next: refused, not a stack overflow.
  const uint32_t n = 200000;
  std::string deep = "bplist00";
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < n; ++i) {
    offsets.push_back(static_cast<uint32_t>(deep.size()));
    if (i + 1 == n) {
      deep += '\xA0';
    } else {
      deep += '\xA1';
      for (int k = 3; k >= 0; --k) deep += static_cast<char>((i + 1) >> (8 * k));
    }
  }
  const uint64_t table = deep.size();
  for (uint32_t o : offsets)
    for (int k = 3; k >= 0; --k) deep += static_cast<char>(o >> (8 * k));
  deep += std::string(6, '\0') + "\x04\x04";
  for (uint64_t v : {uint64_t{n}, uint64_t{0}, table})
    for (int k = 7; k >= 0; --k) deep += static_cast<char>(v >> (8 * k));
  EXPECT_FALSE(PropertyList::parse(deep).has_value());

  // Unicode, negative and large values survive the binary form.
  const Value v(Dictionary{{"名字", Value("天下 ☃ 𝄞")},
                           {"n", Value(int64_t{-1})},
                           {"big", Value(int64_t{1} << 40)},
                           {"r", Value(0.25)},
                           {"d", Value(ui::Date{1e9})},
                           {"long", Value(std::string(300, 'x'))}});
  EXPECT_EQ(*PropertyList::parse(*PropertyList::toBinary(v)), v);
}

TEST_F(PropertyListTest, KillDuringAtomicWriteLeavesOldOrNewFile) {
  // Two large versions of one store; a child rewrites the file in a loop until killed.
  Dictionary a, b;
  for (int i = 0; i < 3000; ++i) {
    a.set("key" + std::to_string(i), Value("old value " + std::to_string(i)));
    b.set("key" + std::to_string(i), Value("NEW VALUE " + std::to_string(i) + " with more text"));
  }
  const Value va(a), vb(b);
  const std::string file = path("Documents/VideoHistoryData.plist");
  ASSERT_TRUE(PropertyList::writeFile(file, va));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    testsupport::ChildProcess writer;
    ASSERT_TRUE(writer.StartFunction([&] {
      for (int i = 0;; ++i) PropertyList::writeFile(file, (i % 2) ? va : vb);
    }));
    usleep(static_cast<useconds_t>(3000 + round * 1700));
    writer.Signal(SIGKILL);
    writer.Stop();
    const auto got = PropertyList::readFile(file);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == va || *got == vb);
  }
}

TEST_F(PropertyListTest, WritingRefusesWhatAPlistCannotHold) {
  EXPECT_FALSE(PropertyList::toXml(Value()).has_value());
  EXPECT_FALSE(PropertyList::toXml(Value(Array{Value()})).has_value());
  EXPECT_FALSE(PropertyList::toXml(Value(ui::Date{-1e12})).has_value());  // before year 1
  EXPECT_FALSE(PropertyList::writeFile(path("Documents/x.plist"), Value(Array{Value()})));
  EXPECT_FALSE(PropertyList::writeFile(home_ + "/no/such/folder/x.plist", Value("x")));
}

}  // namespace
