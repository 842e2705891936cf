// Paths under $VEXO_HOME, the bundle, user defaults and keyed archives.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "support/ByteFiles.h"
#include "support/ChildProcess.h"
#include "ui/AtomicFile.h"
#include "ui/Bundle.h"
#include "ui/KeyedArchive.h"
#include "ui/Paths.h"
#include "ui/PropertyList.h"
#include "ui/UserDefaults.h"

using ui::Array;
using ui::Dictionary;
using ui::Value;

namespace {

// Bundle::main() is one object for the whole process, so a resource path set by one test would
// still be there for the next. TearDown clears it after every test here, before the base class
// deletes the home folder that the path points into.
class StorageTest : public uitest::UiTest {
 protected:
  void TearDown() override {
    ui::Bundle::main().setResourcePathForTest("");
    UiTest::TearDown();
  }
};

TEST_F(StorageTest, FoldersLiveUnderTheHomeOwnerOnly) {
  EXPECT_EQ(ui::Paths::home(), home_);
  EXPECT_EQ(ui::Paths::documents(), home_ + "/Documents");
  EXPECT_EQ(ui::Paths::caches(), home_ + "/Library/Caches");
  EXPECT_EQ(ui::Paths::tmp(), home_ + "/tmp/");  // never the system's own temporary folder
  EXPECT_EQ(uitest::fileMode(ui::Paths::documents()), 0700u);
  EXPECT_EQ(uitest::fileMode(ui::Paths::tmp()), 0700u);
  // A relative path is joined to the root, while one that climbs out, is absolute or is empty
  // gives an empty string. "a/../../x" starts harmlessly: a goes down one level, the first ..
  // returns to /r and the second leaves it.
  EXPECT_EQ(ui::Paths::childPath("/r", "sounds/cue.wav"), "/r/sounds/cue.wav");
  for (const char* bad : {"../x", "a/../../x", "/etc/passwd", ""})
    EXPECT_EQ(ui::Paths::childPath("/r", bad), "") << bad;
  EXPECT_TRUE(ui::Paths::isInsideHome(home_ + "/Documents/x.plist"));
  // This path begins with the text of home_, so comparing prefixes alone would accept it; the ..
  // has to be taken into account.
  EXPECT_FALSE(ui::Paths::isInsideHome(home_ + "/../elsewhere"));
  EXPECT_FALSE(ui::Paths::isInsideHome("/etc/passwd"));
  // Without a test override the home comes from $VEXO_HOME.
  ui::Paths::setHomeForTest("");
  // The variable only counts while the override is empty, hence the call before it. The check that
  // follows is an EXPECT, so even on failure the test goes on to unset the variable and restore
  // the override, and neither leaks into later tests.
  setenv("VEXO_HOME", (home_ + "/other").c_str(), 1);
  EXPECT_EQ(ui::Paths::home(), home_ + "/other");
  unsetenv("VEXO_HOME");
  ui::Paths::setHomeForTest(home_);
}

TEST_F(StorageTest, BundleResourcesAndInfoDictionary) {
  const std::string res = home_ + "/resources";
  ASSERT_TRUE(ui::Paths::createFolder(res + "/sounds"));
  ASSERT_TRUE(testsupport::WriteFileText(res + "/sounds/loaded_complete.wav", "RIFF....WAVE"));
  ui::Bundle& b = ui::Bundle::main();
  b.setResourcePathForTest(res);
  EXPECT_EQ(b.pathForResource("sounds/loaded_complete", "wav"), res + "/sounds/loaded_complete.wav");
  EXPECT_EQ(b.pathForResource("missing", "png"), "");
  // With the .. resolved, this names the very file found above, so the empty result shows that the
  // path was refused and not that the file was missing.
  EXPECT_EQ(b.pathForResource("../resources/sounds/loaded_complete", "wav"), "");
  EXPECT_EQ(b.identifier(), "org.vexo.client");
  EXPECT_FALSE(b.shortVersion().empty());
  // The bundle has already answered shortVersion() from its built-in values. No setter is called
  // after this write, so the new version shows up only if the bundle notices an Info.plist that
  // appears later.
  ASSERT_TRUE(ui::PropertyList::writeFile(
      res + "/Info.plist", Value(Dictionary{{"CFBundleShortVersionString", "1.2.0"}, {"channelId", "A01"}})));
  EXPECT_EQ(b.shortVersion(), "1.2.0");
  EXPECT_EQ(b.objectForInfoKey("channelId").stringValue(), "A01");
  EXPECT_EQ(b.identifier(), "org.vexo.client");  // built-in keys stay unless overridden
}

TEST_F(StorageTest, UserDefaultsPersistAndCoerce) {
  ui::UserDefaults& d = ui::UserDefaults::standard();
  // SetUp resets the standard defaults after moving the home, which is why their file lies in this
  // test's folder.
  EXPECT_EQ(d.path(), home_ + "/Library/Preferences/org.vexo.client.plist");
  d.registerDefaults(Dictionary{{"scalingMode", 1}, {"repeatMode", "0"}});
  EXPECT_EQ(d.integer("scalingMode"), 1);
  EXPECT_TRUE(d.object("missing").isNull());
  EXPECT_TRUE(d.set("TheHotIndexPath0", true));
  EXPECT_TRUE(d.set("controlStyle", "2"));
  EXPECT_TRUE(d.set("name", "天下"));
  EXPECT_TRUE(d.set("flagText", "YES"));
  EXPECT_FALSE(d.set("bad", Value(Array{Value()})));  // a null cannot be stored
  // A fresh instance reads what was written through; registered values are not stored.
  ui::UserDefaults again(d.path());
  EXPECT_TRUE(again.boolean("TheHotIndexPath0"));
  // The value was stored as the string "2" and is converted on reading; likewise the string "YES"
  // reads as true below.
  EXPECT_EQ(again.integer("controlStyle"), 2);
  EXPECT_EQ(again.string("name"), "天下");
  EXPECT_TRUE(again.boolean("flagText"));
  // The 1 was registered on d alone, so this instance has no such key and answers false.
  EXPECT_FALSE(again.boolean("scalingMode"));
  EXPECT_FALSE(again.stored().contains("bad"));
  EXPECT_TRUE(again.remove("name"));
  // A third instance has only the file to go by, so this proves that remove() reached the disk. A
  // missing string reads as empty.
  EXPECT_EQ(ui::UserDefaults(d.path()).string("name"), "");
  // A damaged file reads as empty and is replaced by the next change.
  ASSERT_TRUE(testsupport::WriteFileText(d.path(), "<plist><dict><key>x</key>"));
  ui::UserDefaults damaged(d.path());
  EXPECT_TRUE(damaged.stored().empty());
  EXPECT_TRUE(damaged.set("x", 1));
  EXPECT_EQ(ui::UserDefaults(d.path()).integer("x"), 1);
}

// Follows the references by index: $top gives the root's place in $objects, and the root's $class
// gives its class entry. The keys must come in insertion order; sorted, img would precede name. A
// failed assert ends Python with a non-zero status, which the test compares with 0.
const char kArchiveCheck[] = R"PY(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], "rb"))
objs = a["$objects"]
assert a["$archiver"] == "NSKeyedArchiver" and a["$version"] == 100000, a
root = objs[a["$top"]["root"].data]
cls = objs[root["$class"].data]
assert cls["$classname"] == "NSMutableArray", cls
first = objs[root["NS.objects"][0].data]
keys = [objs[k.data] for k in first["NS.keys"]]
assert keys == ["id", "name", "img"], keys
print("ok")
)PY";

// Writes three archives into the folder given as argument. In evil the root is an NSURL; in cycle
// the root array, object 1, lists object 1 as its own element. In good.xml the root dictionary
// takes its key from object 2 and its value from object 3, a mutable string whose text sits under
// NS.string.
const char kForeignArchive[] = R"PY(
import plistlib, sys
U = plistlib.UID
def arc(objects, fmt):
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000,
                           "$top": {"root": U(1)}, "$objects": objects}, fmt=fmt)
evil = ["$null", {"NS.relative": U(2), "$class": U(3)}, "file:///etc/passwd",
        {"$classname": "NSURL", "$classes": ["NSURL", "NSObject"]}]
cycle = ["$null", {"NS.objects": [U(1)], "$class": U(2)},
         {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}]
X = lambda n: {"CF$UID": n}  # how an XML archive writes a reference
good = ["$null", {"NS.keys": [X(2)], "NS.objects": [X(3)], "$class": X(4)}, "名字",
        {"NS.string": "mutable", "$class": X(5)},
        {"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]},
        {"$classname": "NSMutableString", "$classes": ["NSMutableString", "NSString", "NSObject"]}]
open(sys.argv[1] + "/evil", "wb").write(arc(evil, plistlib.FMT_BINARY))
open(sys.argv[1] + "/cycle", "wb").write(arc(cycle, plistlib.FMT_BINARY))
open(sys.argv[1] + "/good.xml", "wb").write(plistlib.dumps({"$archiver": "NSKeyedArchiver",
    "$version": 100000, "$top": {"root": X(1)}, "$objects": good}, fmt=plistlib.FMT_XML))
)PY";

TEST_F(StorageTest, KeyedArchiveRoundTripsValueTreesOnly) {
  Array strip;
  for (int i = 0; i < 3; ++i)
    strip.push_back(
        Value(Dictionary{{"id", std::to_string(100 + i)}, {"name", "片名" + std::to_string(i)}, {"img", "p.jpg"}}));
  const Value tree(Array{Value(strip[0]), Value(strip[1]), Value(strip[2])});
  const std::string file = home_ + "/Library/Caches/thehotmovie_2";
  ASSERT_TRUE(ui::KeyedArchive::archiveToFile(tree, file));
  EXPECT_EQ(*ui::KeyedArchive::unarchiveFile(file), tree);
  // An independent reader accepts the binary archive and sees the archiver's layout.
  ASSERT_TRUE(testsupport::WriteFileText(home_ + "/check.py", kArchiveCheck));
  EXPECT_EQ(testsupport::RunProgram({"python3", home_ + "/check.py", file}), 0);

  // Every value type, including null, dates and data, comes back.
  const Value all(Dictionary{{"s", "x"},
                             {"i", -3},
                             {"r", 2.5},
                             {"b", true},
                             {"n", Value()},
                             {"d", Value(ui::Date{1e9})},
                             {"data", Value(ui::Data{0, 1, 2})},
                             {"empty", Value(Array{})}});
  EXPECT_EQ(*ui::KeyedArchive::unarchive(*ui::KeyedArchive::archive(all)), all);

  // Archives made elsewhere: foreign classes and cycles are refused, plain ones (also XML) read.
  ASSERT_TRUE(testsupport::WriteFileText(home_ + "/foreign.py", kForeignArchive));
  // Has to succeed before going on: evil and cycle would also read as nothing if the script had
  // never written them.
  ASSERT_EQ(testsupport::RunProgram({"python3", home_ + "/foreign.py", home_}), 0);
  EXPECT_FALSE(ui::KeyedArchive::unarchiveFile(home_ + "/evil").has_value());
  EXPECT_FALSE(ui::KeyedArchive::unarchiveFile(home_ + "/cycle").has_value());
  const auto good = ui::KeyedArchive::unarchiveFile(home_ + "/good.xml");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ((*good)["名字"].stringValue(), "mutable");
  // Damage of any kind reads as nothing.
  const auto bytes = *ui::KeyedArchive::archive(tree);
  // Tries prefixes of 0, 7, 14 and so on bytes, all shorter than the whole. A binary property list
  // ends with a trailer that locates its objects, so each cut loses at least part of it; length 0
  // covers empty input.
  for (size_t n = 0; n < bytes.size(); n += 7) EXPECT_FALSE(ui::KeyedArchive::unarchive(bytes.data(), n).has_value());
  // Here the property list itself is valid, but its root is a plain string without the archiver's
  // keys.
  EXPECT_FALSE(ui::KeyedArchive::unarchive(*ui::PropertyList::toBinary(Value("not an archive"))).has_value());
}

}  // namespace
