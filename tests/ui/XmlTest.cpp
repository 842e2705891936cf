// XML readers: the document reader with XPath, and the event parser as a cancellable
// operation (large feeds, first error, cancel, no entity fetching or expansion).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "UiTestSupport.h"
#include "support/ByteFiles.h"
#include "ui/OperationQueue.h"
#include "ui/XmlDocument.h"
#include "ui/XmlEventParser.h"
#include "ui/XmlParseOperation.h"

using ui::XmlDocument;

namespace {

// The name is padded with blanks on both sides so that a reader which trims text is noticed.
std::string entry(int i) {
  return "<vx_data><id>" + std::to_string(i) + "</id><name>  Film " + std::to_string(i) + " (TS) </name><img>p" +
         std::to_string(i) + ".jpg</img><type>1</type><dafen_num>8.5</dafen_num></vx_data>\n";
}

// Entries are numbered from 0. The total is a fixed " 1234 " that has nothing to do with the
// number of entries, so it can't be used as a count.
std::string feed(int entries) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><videoitemtotal> 1234 </videoitemtotal>\n";
  for (int i = 0; i < entries; ++i) s += entry(i);
  return s + "</root>\n";
}

ui::Data bytes(const std::string& s) { return ui::Data(s.begin(), s.end()); }

// Collects what a list-feed parse sees, the way the catalogue operation does.
class Collector : public ui::XmlEventParserDelegate {
 public:
  // Clearing at each start tag means that, at the end tag of an element without children, text
  // holds exactly that element's characters. The line breaks between entries are thrown away the
  // same way.
  void didStartElement(ui::XmlEventParser&, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>&) override {
    if (name == "vx_data") open = true;
    text.clear();
  }
  // Appends, because an event parser may hand over one stretch of text in several pieces.
  void foundCharacters(ui::XmlEventParser&, const std::string& t) override { text += t; }
  // An entry counts when its end tag arrives, so one that is cut off is not counted. The
  // comparison with cancelAfter is for equality: onCancel runs once, at that entry, and the
  // default of -1 is never reached.
  void didEndElement(ui::XmlEventParser& p, const std::string& name) override {
    if (name == "name" && open) names.push_back(text);
    if (name == "vx_data") {
      open = false;
      if (++entries == cancelAfter && onCancel) onCancel();
    }
    if (name == "videoitemtotal") total = text;
    (void)p;
  }
  void parseErrorOccurred(ui::XmlEventParser&, const ui::XmlError& e) override {
    errors.push_back(e);
    if (entries == 0) errorBeforeAnyEntry = true;
  }

  bool open = false;
  std::string text, total;
  std::vector<std::string> names;
  int entries = 0;
  int cancelAfter = -1;
  std::function<void()> onCancel;
  std::vector<ui::XmlError> errors;
  bool errorBeforeAnyEntry = false;
};

using XmlTest = uitest::UiTest;

// Covers node selection, the null result for a missing child, and the inputs that must give an
// empty node list or no document at all.
TEST_F(XmlTest, DocumentReaderWithXPath) {
  const auto doc = XmlDocument::parse(feed(3) + std::string());
  ASSERT_TRUE(doc);
  const auto items = doc->xpath("//vx_data");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].firstChildElement("name").stringValue(), "  Film 1 (TS) ");  // untrimmed
  EXPECT_EQ(items[1].firstChildElement("id").stringValue(), "1");
  EXPECT_TRUE(items[1].firstChildElement("missing").isNull());
  // Whitespace-only text between elements is dropped, so the first child is an element.
  EXPECT_TRUE(items[0].firstChild().isElement());
  // The version feed's "///iphone" selects every iphone element.
  const auto ver = XmlDocument::parse(std::string(
      "<v><x><iphone><minver>1.2.0</minver><newver>1.3.0</newver></iphone></x><ipad><minver>9</minver></ipad></v>"));
  ASSERT_TRUE(ver);
  const auto phones = ver->xpath("///iphone");
  ASSERT_EQ(phones.size(), 1u);
  EXPECT_EQ(phones[0].firstChildElement("newver").stringValue(), "1.3.0");
  EXPECT_TRUE(ver->xpath("//[").empty());              // bad expression
  EXPECT_TRUE(ver->xpath("count(//iphone)").empty());  // not a node set
  // Namespace nodes do form a node set, unlike the count above, but none of them is handed out as
  // an element.
  EXPECT_TRUE(ver->xpath("//namespace::*").empty());
  // Empty, malformed and entity-declaring input gives no document.
  EXPECT_FALSE(XmlDocument::parse(std::string()));
  EXPECT_FALSE(XmlDocument::parse(std::string("<a><b></a>")));
  EXPECT_FALSE(XmlDocument::parse(std::string("<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>")));
}

// The parse runs on the queue while the test waits. The completion handler and the collector are
// read after the wait, so the operation must not report itself finished before the handler has set
// ok.
TEST_F(XmlTest, EventParserReadsAMegabyteFeedOnAnOperationQueue) {
  // An entry takes about 125 bytes, so 12000 of them make some 1.5 million; the assertion below
  // keeps the feed from shrinking unnoticed if entry() changes.
  const std::string big = feed(12000);
  ASSERT_GT(big.size(), 1000000u);
  auto collector = std::make_shared<Collector>();
  bool ok = false;
  ui::OperationQueue queue("ParseQueue");
  auto op =
      std::make_shared<ui::XmlParseOperation>(bytes(big), collector, [&](bool r, const ui::XmlError&) { ok = r; });
  queue.addOperation(op);
  ASSERT_TRUE(op->waitUntilFinished(60));
  EXPECT_TRUE(ok);
  EXPECT_EQ(collector->entries, 12000);
  // Numbering starts at 0, so this is the last entry; its blanks have survived too.
  EXPECT_EQ(collector->names[11999], "  Film 11999 (TS) ");
  EXPECT_EQ(collector->total, " 1234 ");
  EXPECT_TRUE(collector->errors.empty());
}

// Entries closed before the fault are still delivered, and the fault itself is reported once,
// however much input follows it.
TEST_F(XmlTest, EventParserStopsAtTheFirstError) {
  // Cut in the middle of the third entry.
  std::string cut = feed(5);
  // The searched text is 19 characters long, so adding 25 keeps six more, which is "<name>". The
  // input ends inside entry 2, the third, with entries 0 and 1 complete: two are counted.
  cut = cut.substr(0, cut.find("<vx_data><id>2</id>") + 25);
  auto collector = std::make_shared<Collector>();
  ui::XmlEventParser parser(bytes(cut));
  parser.setDelegate(collector);
  EXPECT_FALSE(parser.parse());
  ASSERT_EQ(collector->errors.size(), 1u);
  EXPECT_EQ(collector->entries, 2);
  EXPECT_NE(parser.error().code, 0);
  // A bad token midway: nothing after it is reported.
  std::string bad = feed(6);
  // Swaps the nine characters of entry 3's start tag for one with a '<' inside it, which is not
  // well-formed. Entries 0 to 2 have been closed by then, giving three; 4 and 5 are sound but come
  // too late.
  bad.replace(bad.find("<vx_data><id>3"), 9, "<vx_data <");
  auto c2 = std::make_shared<Collector>();
  ui::XmlEventParser p2(bytes(bad));
  p2.setDelegate(c2);
  EXPECT_FALSE(p2.parse());
  EXPECT_EQ(c2->errors.size(), 1u);
  EXPECT_EQ(c2->entries, 3);
}

// Three ways for a parse to deliver less than its feed holds: cancelled from within a callback,
// cancelled while still waiting in the queue, and left without a delegate.
TEST_F(XmlTest, OperationCanBeCancelledMidParseAndBeforeItStarts) {
  auto collector = std::make_shared<Collector>();
  bool finishedCalled = false;
  auto op = std::make_shared<ui::XmlParseOperation>(bytes(feed(20000)), collector,
                                                    [&](bool, const ui::XmlError&) { finishedCalled = true; });
  // Both settings must be in place before the operation is queued, since the parse may start at
  // once on another thread. The cancel then comes from inside the delegate's own callback, at the
  // hundredth end tag.
  collector->cancelAfter = 100;
  collector->onCancel = [&] { op->cancel(); };
  ui::OperationQueue queue("ParseQueue");
  queue.addOperation(op);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(op->isFinished());
  EXPECT_EQ(collector->entries, 100);  // nothing after the cancel reaches the delegate
  EXPECT_TRUE(collector->errors.empty());
  // A cancelled operation still becomes finished, which lets the queue drain, but its completion
  // handler is not called.
  EXPECT_FALSE(finishedCalled);

  // Cancelled while queued behind another: never runs.
  ui::OperationQueue q2("ParseQueue2");
  std::atomic<bool> release{false};
  // Keeps the queue occupied, so op2 is still waiting when the cancel arrives.
  q2.addOperation([&] {
    while (!release) std::this_thread::yield();
  });
  auto c2 = std::make_shared<Collector>();
  auto op2 = std::make_shared<ui::XmlParseOperation>(bytes(feed(10)), c2);
  q2.addOperation(op2);
  // The cancel has to precede the release, or op2 could get its turn first. The spinning block
  // ends on the flag alone, so the flag must be set before the wait below, which would otherwise
  // not return.
  q2.cancelAllOperations();
  release = true;
  q2.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(c2->entries, 0);
  EXPECT_EQ(q2.operationCount(), 0u);

  // A delegate gone before the parse gets nothing and breaks nothing.
  auto gone = std::make_shared<Collector>();
  // The weak pointer shows that the operation holds no strong reference: with gone reset, the
  // collector is destroyed although op3 still exists.
  std::weak_ptr<Collector> weak = gone;
  auto op3 = std::make_shared<ui::XmlParseOperation>(bytes(feed(10)), gone);
  gone.reset();
  ui::OperationQueue q3;
  q3.addOperation(op3);
  EXPECT_TRUE(op3->waitUntilFinished(10));
  EXPECT_TRUE(weak.expired());
}

// Fetching is detected from outside the parser: a file whose contents must not turn up in the
// text, and a listening socket that must receive no connection.
TEST_F(XmlTest, ExternalEntitiesAreNeitherFetchedNorExpanded) {
  // A secret file and a listening socket the feed points its entities at.
  const std::string secret = home_ + "/secret.txt";
  ASSERT_TRUE(testsupport::WriteFileText(secret, "TOP-SECRET-CONTENT"));
  const int ls = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ls, 0);
  // The port is left at zero, so the system picks a free one; getsockname reads it back for the
  // URL. Listening starts before the parses, so a connection attempt would wait in the backlog
  // until the accept at the end.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(ls, 4), 0);
  socklen_t len = sizeof a;
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/dtd";

  // In order: an external entity naming the file, a parameter entity fetched by URL, an external
  // subset by URL, and nested internal entities, where b would expand to 5 times 10 characters.
  const std::string docs[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY xxe SYSTEM \"file://" + secret +
          "\">]><root><vx_data><name>&xxe;</name></vx_data></root>",
      "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><root/>",
      "<?xml version=\"1.0\"?><!DOCTYPE root SYSTEM \"" + url + "\"><root><name>&ext;</name></root>",
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"xxxxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><r>&b;</r>",
  };
  for (const auto& d : docs) {
    SCOPED_TRACE(d);
    auto c = std::make_shared<Collector>();
    std::string seen;
    // The collector clears its text at every start tag, so the spy also gathers all characters of
    // the document in one string. The pointer has no initial value and must be set before parsing.
    struct Spy : Collector {
      std::string* all;
      void foundCharacters(ui::XmlEventParser& p, const std::string& t) override {
        *all += t;
        Collector::foundCharacters(p, t);
      }
    };
    auto spy = std::make_shared<Spy>();
    spy->all = &seen;
    ui::XmlEventParser parser(bytes(d));
    parser.setDelegate(spy);
    EXPECT_FALSE(parser.parse());
    EXPECT_EQ(spy->errors.size(), 1u);
    EXPECT_EQ(seen.find("TOP-SECRET"), std::string::npos);
    EXPECT_EQ(seen.find("xxxxxxxxxx"), std::string::npos);
    // The document reader refuses declarations; a reference to an undeclared entity of an
    // unloaded external subset may parse, but stays empty.
    if (const auto doc = XmlDocument::parse(d)) {
      // Of the four documents only the third, with its external subset, lacks an entity
      // declaration, so it is the only one that may reach this point.
      EXPECT_EQ(d.find("<!ENTITY"), std::string::npos);
      EXPECT_EQ(doc->root().stringValue().find("TOP-SECRET"), std::string::npos);
    }
  }
  // Nothing connected to the listener.
  fcntl(ls, F_SETFL, O_NONBLOCK);
  EXPECT_LT(accept(ls, nullptr, nullptr), 0);
  close(ls);
}

}  // namespace
