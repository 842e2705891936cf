// The services double on its own: each route the screens call answered as the client's readers
// take it (category list, banner, hot strips, detail feeds, search pages, suggestions,
// recommendations, comments, images at any depth), the fixture links set at start, the
// verification code and comment post with their session cookie, the signed account requests,
// feedback, every fault switch, the request log, and the program's options and admin routes.
// Requests go over a plain socket so that resets, cut bodies and stalls are seen as sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/feeds/CatalogueFeedReader.h"
#include "app/feeds/FeedSplitters.h"
#include "app/feeds/ParseString.h"
#include "doubles/feed/FeedDouble.h"
#include "support/ByteFiles.h"
#ifdef VEXO_PEER_BIN
#include "SeedingPeer.h"
#endif

using vexo_double::FeedDouble;
using vexo_double::FeedFault;
using vexo_double::FeedRequestRecord;

namespace {

// What one exchange looked like from the client's end of the socket, filled in by Send. The
// defaults stand for no answer: status stays 0 when no complete head arrived or its first line is
// not HTTP/1.1, and contentLength stays -1 when the header is absent. contentLength is what the
// double announced and body is what came, so a test can tell a cut body by comparing the two.
struct Reply {
  bool connected = false;
  bool reset = false;     // the connection was reset
  bool timedOut = false;  // nothing more within the bound
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  long contentLength = -1;
  // Looks up a lower-case name; an absent header reads as an empty string, the same as one sent
  // with an empty value.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Sends one request on a fresh connection and reads until the double closes it, an error occurs or
// the time runs out, then parses what came. Content-Length does not end the reading, so an answer
// left on an open connection costs the whole timeout and sets timedOut, though its bytes are still
// parsed. Target and headers go out exactly as given, so callers percent-encode the target
// themselves.
Reply Send(uint16_t port, const std::string& method, const std::string& target,
           const std::vector<std::string>& headers = {}, const std::string& body = "", int timeoutMs = 5000,
           const std::string& ip = "127.0.0.1") {
  Reply r;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A failed socket or connect returns the untouched Reply, so connected == false is how a refused
  // connection shows.
  if (fd < 0) return r;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return r;
  }
  r.connected = true;
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + ip + "\r\n";
  for (const std::string& h : headers) req += h + "\r\n";
  // A POST states its length even with an empty body, as "Content-Length: 0"; the account, comment
  // and feedback requests carry everything in the query and have no body.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  // MSG_NOSIGNAL turns a write to a connection the double has already closed into an error return;
  // without it SIGPIPE would end the whole test program.
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string in;
  // The bound covers the whole answer and not each read: the time left is worked out anew before
  // every poll, so a double that trickles bytes cannot stretch it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[8192];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      r.timedOut = true;
      break;
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      // The reset flag is set for ECONNRESET alone; another receive error also ends the loop but
      // leaves the flag false.
      r.reset = errno == ECONNRESET;
      break;
    }
    if (n == 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  const size_t headEnd = in.find("\r\n\r\n");
  // Without the blank line that ends a head nothing is parsed: status stays 0 and body empty, even
  // if some bytes were received.
  if (headEnd == std::string::npos) return r;
  std::istringstream head(in.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  // "HTTP/1.1 " is nine characters, so the number starts at offset 9; atoi stops at the space
  // before the reason phrase, giving 404 for "HTTP/1.1 404 Not Found".
  if (line.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    // getline splits at the line feed and leaves the carriage return on. The last header line has
    // none, because the head was cut just before its "\r\n\r\n", hence the check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The +2 steps over the colon and the one space expected after it. A header name that comes
    // twice keeps its last value.
    r.headers[name] = line.substr(colon + 2);
  }
  r.body = in.substr(headEnd + 4);
  if (r.headers.count("content-length")) r.contentLength = std::atol(r.header("content-length").c_str());
  return r;
}

// The feed readers take ui::Data, so a body is copied byte for byte, with no change of encoding.
ui::Data Bytes(const std::string& s) { return ui::Data(s.begin(), s.end()); }

// Compares the eight-byte PNG signature at the start of the body; the picture is not decoded, so a
// damaged image with a good start would pass.
bool IsPng(const std::string& body) { return body.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// The MD5 digest as 32 lower-case hex digits, the form used for passwords, signatures and the
// feedback UUID. Each byte prints as two digits, and the third place of b holds the terminating
// null.
std::string Md5(const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), d, &len, EVP_md5(), nullptr);
  std::string out;
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    out += b;
  }
  return out;
}

// The path part of an absolute URL on the double ("http://host/path" -> "/path").
std::string PathOf(const std::string& url, const std::string& host) {
  // A URL on any other host gives an empty string, so the callers' checks for a leading "/icons/"
  // or "/site/" also prove that the link points at the double.
  const std::string prefix = "http://" + host;
  return url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : std::string();
}

// Returns the text between the tags untrimmed, as a string, so a test can tell a served "0" from a
// missing element, which gives an empty string, and can see white space the feed carries.
std::string Total(const std::string& xml) {
  std::smatch m;
  return std::regex_search(xml, m, std::regex("<videoitemtotal>([^<]*)</videoitemtotal>")) ? m[1].str() : "";
}

// One value per item in the feed's order, which is what the sort checks in the search test
// compare.
std::vector<std::string> Field(const std::vector<ui::Dictionary>& items, const char* key) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it[key].stringValue());
  return out;
}

// The lines of one recommendation item as the details screen reads them.
std::vector<std::string> ItemLines(std::string item) {
  // The item ends at its first double quote; with no quote, find returns npos and the whole text
  // is kept. Commas go next, so "mark:4," becomes "mark:4", and line indexes then refer to the
  // text split at line feeds.
  item = item.substr(0, item.find('"'));
  item.erase(std::remove(item.begin(), item.end(), ','), item.end());
  std::vector<std::string> lines;
  std::istringstream in(item);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Each test gets its own double, started on a port the system picks (port 0), so links, faults,
// sessions, registered accounts and the request log of one test do not reach the next. Requests
// have to ask server_.port() for the real port.
class FeedDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start("127.0.0.1", 0)); }
  void TearDown() override { server_.Stop(); }
  Reply Get(const std::string& target, const std::vector<std::string>& headers = {}, int timeoutMs = 5000) {
    return Send(server_.port(), "GET", target, headers, "", timeoutMs);
  }
  Reply Post(const std::string& target, const std::vector<std::string>& headers = {}) {
    return Send(server_.port(), "POST", target, headers);
  }
  // Goes through the client's own reader, so an empty list can mean an empty feed as well as a
  // body the reader finds no items in; tests that care also look at the status or the raw text.
  std::vector<ui::Dictionary> List(const std::string& target) {
    return app::CatalogueFeedReader::parserVideoItemWithXML(Bytes(Get(target).body));
  }
  // A category page query as the category page sends it.
  std::string CategoryQuery(const std::string& tpEncoded, int sort, int page, const std::string& stp = "") {
    // tpEncoded and stp are put in as they are and must be percent-encoded already. Pages count
    // from 1 and hold 15 entries, so page 3 of a 40-entry list carries entries 31 to 40.
    return "/search?q=&cl=4&ie=UTF-8&tp=" + tpEncoded + "&stp=" + stp + "&ar=&ft=&sb=" + std::to_string(sort) +
           "&la=&year=&ps=15&np=" + std::to_string(page) + "&fm=off&st=1&dev=ios&dver=1.2.0";
  }

  FeedDouble server_{VEXO_FEED_FIXTURES};
};

// Category names and a film title as UTF-8 percent escapes, ready to be put into a target, since
// Send does no encoding.
constexpr const char* kTv = "%E7%94%B5%E8%A7%86%E5%89%A7";                // 电视剧
constexpr const char* kFilm = "%E7%94%B5%E5%BD%B1";                       // 电影
constexpr const char* kVariety = "%E7%BB%BC%E8%89%BA";                    // 综艺
constexpr const char* kCostume = "%E5%8F%A4%E8%A3%85";                    // 古装
constexpr const char* kBullets = "%E8%AE%A9%E5%AD%90%E5%BC%B9%E9%A3%9E";  // 让子弹飞

TEST_F(FeedDoubleTest, CatalogueListsBannerAndStrips) {
  const auto categories = List("/videoCategory.xml");
  ASSERT_EQ(categories.size(), 5u);
  for (const auto& c : categories) {
    // PathOf strips the double's host, so the picture is asked for along the very link the feed
    // gave; a link that leads nowhere fails here and not just in the client.
    const std::string path = PathOf(c["img"].stringValue(), server_.host());
    ASSERT_EQ(path.rfind("/icons/", 0), 0u) << c["img"].stringValue();
    EXPECT_TRUE(IsPng(Get(path).body)) << path;
  }
  const auto banner = List("/scrollviewdisplay.xml");
  ASSERT_EQ(banner.size(), 6u);
  // Holds whole picture bodies, so two banner entries with different paths but the same bytes
  // would count once and fail the check for six.
  std::set<std::string> pictures;
  for (const auto& b : banner) {
    const std::string path = PathOf(b["img"].stringValue(), server_.host());
    EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 3) << path;  // two folders deep
    const Reply img = Get(path);
    EXPECT_EQ(img.header("content-type"), "image/png");
    EXPECT_TRUE(IsPng(img.body)) << path;
    pictures.insert(img.body);
    EXPECT_FALSE(b["id"].stringValue().empty());
  }
  EXPECT_EQ(pictures.size(), 6u);  // six different pages
  const std::pair<const char*, size_t> strips[] = {{"/synchronismtheathe_2.xml", 25},
                                                   {"/thehotmovie_2.xml", 3},
                                                   {"/outstandinganimation_2.xml", 7},
                                                   {"/popularvariety_2.xml", 10},
                                                   {"/newsinformation_2.xml", 6}};
  for (const auto& [path, count] : strips) EXPECT_EQ(List(path).size(), count) << path;
  EXPECT_EQ(List("/hotkeys.xml").size(), 0u);  // no vx_data: a keyword feed
  // The raw text proves that the empty list above comes from the feed's other shape and not from
  // an empty or failed answer.
  EXPECT_NE(Get("/hotkeys.xml").body.find("<video_name>"), std::string::npos);
  // Posters at any depth; a poster the fixtures lack gets the default picture.
  for (const char* p : {"/movies/126X168/100001.jpg", "/movies/126X168/nothing.jpg", "/imgupload/clientwww3/1.jpg",
                        "/imgupload/a/b/c/d.jpg"})
    EXPECT_TRUE(IsPng(Get(p).body)) << p;
  // A path that ends in a folder, or has an empty segment, is not a picture request: it gets 404
  // and not the default picture.
  EXPECT_EQ(Get("/movies/126X168/").status, 404);
  EXPECT_EQ(Get("/movies/126X168/a//b.jpg").status, 404);
}

TEST_F(FeedDoubleTest, DetailFeedsAndTheirLinks) {
  // Fetches and parses a detail feed into its links grouped by site name. Every call is a new
  // request, so a link set between two calls shows in the second.
  auto detail = [&](const std::string& path) {
    return app::CatalogueFeedReader::parserDetailsWithXML(Bytes(Get(path).body));
  };
  const auto film = detail("/100/100001.xml");
  ASSERT_EQ(film.size(), 1u);
  // ASSERT and not EXPECT, because the next lines index the first link and would read past the end
  // of an empty list.
  ASSERT_EQ(film.at("维索").size(), 1u);
  EXPECT_EQ(film.at("维索")[0], server_.Link("film"));
  EXPECT_EQ(film.at("维索")[0].rfind("vxfilm://", 0), 0u);

  const auto series = detail("/200/200045.xml");
  ASSERT_EQ(series.at("维索").size(), 45u);
  EXPECT_EQ(series.at("维索")[44], server_.Link("series-45"));
  // A set drops repeats, so a size of 45 proves that every episode has its own link.
  EXPECT_EQ(std::set<std::string>(series.at("维索").begin(), series.at("维索").end()).size(), 45u);

  const auto web = detail("/400/400002.xml");
  ASSERT_EQ(web.size(), 2u);
  for (const auto& [site, links] : web) {
    ASSERT_EQ(links.size(), 1u) << site;
    const std::string path = PathOf(links[0], server_.host());
    ASSERT_EQ(path.rfind("/site/", 0), 0u) << links[0];
    const Reply page = Get(path);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<html>"), std::string::npos);
  }

  const std::string several = Get("/300/300003.xml").body;
  const auto sources = detail("/300/300003.xml");
  EXPECT_EQ(sources.at("youku").size(), 2u);
  EXPECT_EQ(sources.at("sohu").size(), 1u);
  EXPECT_EQ(sources.at("letv").size(), 3u);
  // An empty site element may be reported as a missing entry or as an empty list; both are
  // accepted, since neither offers a link to play.
  EXPECT_TRUE(!sources.count("qiyi") || sources.at("qiyi").empty());
  // The order is checked in the raw text because the parsed result is looked up by site name and
  // says nothing here about where a site stood in the feed.
  EXPECT_LT(several.find("<youku>"), several.find("<qiyi>"));  // order: youku, qiyi, sohu, letv
  EXPECT_LT(several.find("<qiyi>"), several.find("<sohu>"));
  EXPECT_EQ(several.find("{{"), std::string::npos);

  // Links set at start: one by name, a series by prefix; XML-special characters arrive intact.
  server_.SetLink("film", "http://127.0.0.1:9/film.mp4?a=1&b=<2>");
  server_.SetLink("series-*", "vxfilm://hash=SEEDED|name=s.mkv|size=1");
  // The link holds & and < and >, so equality needs both halves: the double has to escape them in
  // the XML and the reader has to undo it.
  EXPECT_EQ(detail("/100/100001.xml").at("维索"), std::vector<std::string>{"http://127.0.0.1:9/film.mp4?a=1&b=<2>"});
  const auto seeded = detail("/200/200045.xml").at("维索");
  EXPECT_EQ(std::count(seeded.begin(), seeded.end(), "vxfilm://hash=SEEDED|name=s.mkv|size=1"), 45);
  // An exact name wins over the earlier "series-*" pattern. Episodes are numbered from 01 and the
  // list from 0, so series-07 is found at index 6.
  server_.SetLink("series-07", "vxfilm://seven");
  EXPECT_EQ(detail("/200/200045.xml").at("维索")[6], "vxfilm://seven");
  // Any other film id gets the default feed.
  EXPECT_EQ(detail("/0/999.xml").at("维索").size(), 3u);
}

TEST_F(FeedDoubleTest, SearchPagesSortsAndOptions) {
  // 电视剧: 40 results in pages of 15, 15 and 10, no entry twice.
  std::set<std::string> ids;
  // 15 + 15 + 10 gives the 40 announced. Page 4 lies past the end: it is empty but still announces
  // 40, so the total does not depend on the page asked for.
  const size_t sizes[] = {15, 15, 10, 0};
  for (int page = 1; page <= 4; ++page) {
    const Reply r = Get(CategoryQuery(kTv, 2, page));
    EXPECT_EQ(Total(r.body), "40");
    const auto items = app::CatalogueFeedReader::parserVideoItemWithXML(Bytes(r.body));
    EXPECT_EQ(items.size(), sizes[page - 1]) << page;
    for (const auto& id : Field(items, "id")) ids.insert(id);
  }
  // With the page sizes checked above, 40 different ids show that no entry repeats and none is
  // skipped where one page ends and the next begins.
  EXPECT_EQ(ids.size(), 40u);
  // Sort codes: 3 best grade first, 1 another order, 2 as listed.
  const auto byGrade = Field(List(CategoryQuery(kTv, 3, 1)), "dafen_num");
  // Grades are compared as numbers, falling; is_sorted with > lets equal neighbours stand in
  // either order.
  EXPECT_TRUE(std::is_sorted(byGrade.begin(), byGrade.end(),
                             [](const std::string& a, const std::string& b) { return std::stod(a) > std::stod(b); }));
  const auto listed = Field(List(CategoryQuery(kTv, 2, 1)), "id");
  EXPECT_EQ(listed.at(0), "200045");
  EXPECT_NE(Field(List(CategoryQuery(kTv, 1, 1)), "id"), listed);
  EXPECT_NE(Field(List(CategoryQuery(kTv, 3, 1)), "id"), listed);
  // A kind narrows the list and its total.
  const Reply costume = Get(CategoryQuery(kTv, 2, 1, kCostume));
  EXPECT_EQ(Total(costume.body), "10");
  // 电影 announces 1000: 67 pages, the last of 10, every id new.
  std::set<std::string> filmIds;
  // The first two pages and the last two are enough to check both ends: 66 full pages make 990
  // entries, leaving 10 for page 67. The four pages read give 15 + 15 + 15 + 10 = 55 ids.
  for (int page : {1, 2, 66, 67}) {
    const auto items = List(CategoryQuery(kFilm, 2, page));
    EXPECT_EQ(items.size(), page == 67 ? 10u : 15u) << page;
    for (const auto& id : Field(items, "id")) filmIds.insert(id);
  }
  EXPECT_EQ(filmIds.size(), 55u);
  // One page past the end still announces the full total and lists nothing, as for the shorter
  // list above.
  EXPECT_EQ(Total(Get(CategoryQuery(kFilm, 2, 68)).body), "1000");
  EXPECT_TRUE(List(CategoryQuery(kFilm, 2, 68)).empty());
  // Page numbers and sizes that are negative, not numeric or too large for an integer must still
  // get an orderly answer: the huge page lies past the end and is empty, while "abc" and -2 give
  // an ordinary page of 15.
  EXPECT_TRUE(List("/search?q=&cl=4&tp=%E7%94%B5%E5%BD%B1&ps=-3&np=99999999999999999999").empty());
  EXPECT_EQ(List("/search?q=&cl=4&tp=%E7%94%B5%E5%BD%B1&ps=abc&np=-2").size(), 15u);
  // 综艺: no results.
  EXPECT_EQ(Total(Get(CategoryQuery(kVariety, 2, 1)).body), "0");
  EXPECT_TRUE(List(CategoryQuery(kVariety, 2, 1)).empty());

  // Keyword searches as the search tab sends them.
  const auto bullets = List(std::string("/search?q=") + kBullets + "&dev=ios&dver=1.2.0");
  ASSERT_EQ(bullets.size(), 1u);
  EXPECT_EQ(bullets[0]["id"].stringValue(), "123456");
  EXPECT_EQ(Total(Get("/search?q=%E6%B2%A1%E6%9C%89%E7%BB%93%E6%9E%9C&dev=ios&dver=1.2.0").body), "0");  // 没有结果
  EXPECT_EQ(Total(Get(std::string("/search?q=") + kFilm + "&dev=ios&dver=1.2.0").body), "1000");
  EXPECT_EQ(Total(Get("/search?q=zzzz&dev=ios&dver=1.2.0").body), "0");
  // A query no rule takes is answered from the fixture files.
  EXPECT_EQ(Total(Get("/search?q=&cl=4&np=1").body), " 42\n  ");
}

// The feeds give grades from 0 to 5: the details screen draws them as up to five stars and the
// poster badges show twice the grade. Every grade the fixtures hold (the XML feeds' dafen_num,
// the recommendation texts' marks, the search lists' grade column) and every grade the built-in
// search answers carry stays on that scale.
TEST_F(FeedDoubleTest, EveryGradeIsOnTheFeedsZeroToFiveScale) {
  size_t checked = 0;
  // Counts and checks one grade. strtod has to use up the whole text, so "4.5x" fails at the x.
  // Empty text needs its own test: it would read as 0 with nothing left over and pass as a valid
  // grade.
  auto onScale = [&](const std::string& grade, const std::string& where) {
    ++checked;
    char* end = nullptr;
    const double g = std::strtod(grade.c_str(), &end);
    EXPECT_TRUE(!grade.empty() && *end == '\0' && g >= 0 && g <= 5) << where << ": grade \"" << grade << "\"";
  };
  // Two alternatives in one pattern: group 1 holds an XML grade, group 2 a quoted mark from the
  // recommendation texts. Only one group matches at a time, so the loop below asks which before
  // reading.
  const std::regex tagged("<dafen_num>([^<]*)</dafen_num>|mark:'([^']*)'");
  for (const auto& e : std::filesystem::recursive_directory_iterator(VEXO_FEED_FIXTURES)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".xml" && ext != ".txt" && ext != ".js")) continue;
    const std::string path = e.path().string();
    const std::string text = testsupport::ReadFileText(path);
    // The default-constructed iterator marks the end of the matches. The iterators point into
    // text, which therefore has to stay alive and unchanged during the loop.
    for (std::sregex_iterator m(text.begin(), text.end(), tagged), none; m != none; ++m)
      onScale((*m)[1].matched ? (*m)[1].str() : (*m)[2].str(), path);
    // Only files directly in a folder named "lists" hold the column format; the others are done
    // once their tags have been checked.
    if (e.path().parent_path().filename() != "lists") continue;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cut(line);
      for (std::string f; std::getline(cut, f, '|');) fields.push_back(f);
      // Lines starting with # are skipped, and so is any line without eight fields; in the rest
      // the grade is the fifth. getline yields no field after a final |, so a line whose last
      // column is empty counts seven and is passed over.
      if (line.rfind('#', 0) != 0 && fields.size() == 8) onScale(fields[4], path + ": " + line);
    }
  }
  // A lower bound on the grades seen: without it, a wrong folder or a pattern that matches nothing
  // would let the test pass with nothing checked.
  EXPECT_GE(checked, 150u);  // the strips, the banner, the search pages and lists, the recommendations
  // Served: the built-in category answers (every entry of each list, repeats included).
  for (const char* tp : {kTv, kFilm, "%E5%8A%A8%E6%BC%AB"}) {  // 电视剧, 电影, 动漫
    // ps=100 asks for up to a hundred entries at once, so one request covers far more than a
    // normal page of 15.
    const auto items = List("/search?q=&cl=4&tp=" + std::string(tp) + "&sb=3&ps=100&np=1");
    EXPECT_GE(items.size(), 12u) << tp;
    for (const auto& g : Field(items, "dafen_num")) onScale(g, tp);
  }
}

TEST_F(FeedDoubleTest, Suggestions) {
  // Asks for at most num suggestions and cuts them out of the reply with the client's own parser,
  // so a reply whose markers differ shows up as a wrong or empty list.
  auto suggest = [&](const std::string& q, int num) {
    const Reply r = Get("/suggest?q=" + q + "&type=1&num=" + std::to_string(num));
    EXPECT_EQ(r.status, 200);
    return app::ParseString::parseString(r.body, "v=\"", "\" n=", "<Rs");
  };
  const auto drama = suggest("%E5%89%A7", 20);  // 剧
  EXPECT_GT(drama.size(), 3u);
  EXPECT_LE(drama.size(), 20u);
  for (const auto& s : drama) EXPECT_NE(s.find("剧"), std::string::npos) << s;
  // The same word gave more than three suggestions above, so exactly three here proves that num
  // cuts the list.
  EXPECT_EQ(suggest("%E5%89%A7", 3).size(), 3u);
  EXPECT_EQ(suggest(kBullets, 20), std::vector<std::string>{"让子弹飞"});
  EXPECT_TRUE(suggest("", 20).empty());
  EXPECT_TRUE(suggest("qqqq", 20).empty());
}

TEST_F(FeedDoubleTest, RecommendationsAndTheirVariants) {
  const std::string text = Get("/re?mid=100001").body;
  // The id passed here has to be the mid asked for, because the splitter looks for a marker
  // carrying that id.
  auto pieces = app::FeedSplitters::recommendDivide(text, 100001);
  ASSERT_EQ(pieces.size(), 7u);  // the text before the first item, then six items
  bool deep = false;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto lines = ItemLines(pieces[i]);
    ASSERT_GE(lines.size(), 7u) << pieces[i];
    EXPECT_EQ(lines[2].rfind("mov_id:", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("mov_name:", 0), 0u);
    EXPECT_EQ(lines[4].rfind("desc:", 0), 0u);
    EXPECT_EQ(lines[5].rfind("mark:", 0), 0u);
    ASSERT_EQ(lines[6].rfind("mov_pic:", 0), 0u);
    const std::string pic = lines[6].substr(8);
    const size_t www = pic.find("clientwww3");
    // "mov_pic:" is eight characters, so pic is the bare value. One that contains "clientwww3" is
    // asked for under /imgupload/ from that word on, and any other under the poster folder.
    const std::string path = www != std::string::npos ? "/imgupload/" + pic.substr(www) : "/movies/126X168/" + pic;
    deep = deep || www != std::string::npos;
    EXPECT_TRUE(IsPng(Get(path).body)) << path;
  }
  // Makes sure the fixture holds at least one picture of the /imgupload/ kind; otherwise that
  // branch of the loop would go untested without notice.
  EXPECT_TRUE(deep);
  EXPECT_EQ(ItemLines(pieces[4])[3], "mov_name:外站 影片s");  // commas and quotes dropped
  // The marker carries the film asked for; another film's id finds no item.
  EXPECT_EQ(app::FeedSplitters::recommendDivide(Get("/re?mid=42").body, 42).size(), 7u);
  EXPECT_EQ(app::FeedSplitters::recommendDivide(Get("/re?mid=42").body, 100001).size(), 1u);

  // A fixture set for a path replaces the built-in answer until it is set to an empty name, as the
  // last step here shows with its seven pieces.
  server_.ServeFixture("/re", "recommend/short.txt");
  EXPECT_EQ(app::FeedSplitters::recommendDivide(Get("/re?mid=7").body, 7).size(), 4u);
  server_.ServeFixture("/re", "recommend/malformed.txt");
  pieces = app::FeedSplitters::recommendDivide(Get("/re?mid=7").body, 7);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_LT(ItemLines(pieces[1]).size(), 7u);
  EXPECT_LT(ItemLines(pieces[2]).size(), 7u);
  server_.ServeFixture("/re", "");
  EXPECT_EQ(app::FeedSplitters::recommendDivide(Get("/re?mid=7").body, 7).size(), 7u);
}

TEST_F(FeedDoubleTest, CommentPages) {
  const auto pieces = app::FeedSplitters::commentDivide(Get("/common/minirev/100/100001_1.js").body);
  ASSERT_EQ(pieces.size(), 4u);
  std::vector<std::string> texts, nicks, dates;
  for (size_t i = 1; i < pieces.size(); ++i) {
    std::vector<std::string> lines;
    std::istringstream in(pieces[i]);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 5u) << pieces[i];
    texts.push_back(app::FeedSplitters::commentContent(lines[1]));
    nicks.push_back(app::FeedSplitters::commentUserNickName(lines[3]));
    dates.push_back(app::FeedSplitters::commentRevDate(lines[4]));
  }
  EXPECT_EQ(texts[0], "很好看，值得一看。/推荐！");
  EXPECT_EQ(texts[1], "楼上说得对同意+1");
  EXPECT_EQ(nicks[0], "%E8%A7%82%E4%BC%97%E7%94%B2");  // percent-encoded, as the service sends it
  EXPECT_EQ(nicks[1], "viewer+one");
  EXPECT_EQ(dates[2], "2013-05-03 12:45");
  server_.ServeFixture("/common/minirev/100/100001_1.js", "comments/none.js");
  // A film without comments still gives one piece, the text before the first item, so a count of 1
  // means none.
  EXPECT_EQ(app::FeedSplitters::commentDivide(Get("/common/minirev/100/100001_1.js").body).size(), 1u);
  server_.ServeFixture("/common/minirev/100/100001_1.js", "comments/short.js");
  EXPECT_EQ(app::FeedSplitters::commentDivide(Get("/common/minirev/100/100001_1.js").body).size(), 3u);
}

// The message the comment writer cuts out of the post's reply.
std::string AlertMessage(const std::string& reply) {
  // The message runs from after alert(" , seven characters, up to the full-width full stop or
  // exclamation mark that closes it, which is left out. The full stop is looked for first. "?"
  // means no such message was found, so a missing one cannot pass for an empty one.
  const size_t start = reply.find("alert(\"");
  if (start == std::string::npos) return "?";
  size_t end = reply.find("。\");", start);
  if (end == std::string::npos) end = reply.find("！\");", start);
  return end == std::string::npos ? "?" : reply.substr(start + 7, end - start - 7);
}

TEST_F(FeedDoubleTest, VerificationCodeAndCommentPost) {
  // Opens a session by asking for the code picture and returns the header line for the next post.
  // Attributes after the first semicolon are dropped, as a client sends back just the name and
  // value.
  auto session = [&] {
    const Reply r = Get("/action/verify.jsp");
    EXPECT_TRUE(IsPng(r.body));
    const std::string cookie = r.header("set-cookie");
    EXPECT_EQ(cookie.rfind("JSESSIONID=", 0), 0u) << cookie;
    return "Cookie: " + cookie.substr(0, cookie.find(';'));
  };
  // Sends the code in vCode and also at the end of the user name, so for 1234 the name ends in
  // 1234; the log check at the end of this test relies on that.
  auto post = [&](const std::string& code, const std::vector<std::string>& headers) {
    const std::string target = "/action/reviewCommit.jsp?comment_txt=%E5%A5%BD%E7%89%87&movId=100001&userName=" +
                               std::string(
                                   "%E7%BB%B4%E7%B4%A2%E5%BD%B1%E8%A7%86iPhone%E5%AE%A2%E6%88%B7%E7%AB%AF%E6%B8%B8"
                                   "%E5%AE%A2") +
                               code + "&vCode=" + code;
    return Post(target, headers);
  };
  const std::string s1 = session();
  const Reply ok = post("1234", {s1, "Content-Type: text/xml"});
  EXPECT_NE(ok.body.find("审核"), std::string::npos) << ok.body;
  EXPECT_EQ(AlertMessage(ok.body), "评论发表成功，请等待审核");
  // A code serves one post; a wrong code, a missing cookie and a GET are refused.
  EXPECT_EQ(AlertMessage(post("1234", {s1}).body), "验证码已过期，请刷新");
  EXPECT_EQ(AlertMessage(post("9999", {session()}).body), "验证码错误");
  EXPECT_EQ(AlertMessage(post("1234", {}).body), "验证码已过期，请刷新");
  EXPECT_EQ(Get("/action/reviewCommit.jsp?comment_txt=a&movId=1&userName=b&vCode=1234", {session()}).status, 404);
  // The same four parameters with movId first: the double insists on the client's order,
  // comment_txt, movId, userName, vCode.
  EXPECT_EQ(
      AlertMessage(Post("/action/reviewCommit.jsp?movId=1&comment_txt=a&userName=b&vCode=1234", {session()}).body),
      "请求格式有误");
  // The code is settable; a session keeps the code its picture showed.
  const std::string before = session();
  server_.SetVerifyCode("5678");
  EXPECT_EQ(AlertMessage(post("1234", {before}).body), "评论发表成功，请等待审核");
  EXPECT_EQ(AlertMessage(post("5678", {session()}).body), "评论发表成功，请等待审核");
  EXPECT_NE(session(), session());  // every picture opens a new session

  const auto posts = server_.RequestsTo("/action/reviewCommit.jsp");
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts[0].method, "POST");
  // The log keeps the cookie's value without the header name, so the eight characters of "Cookie:
  // " are cut from s1. Entry 0 is the first post of this test, the accepted one.
  EXPECT_EQ(posts[0].cookie, s1.substr(8));
  EXPECT_EQ(posts[0].contentType, "text/xml");
  EXPECT_EQ(posts[0].QueryKeys(), (std::vector<std::string>{"comment_txt", "movId", "userName", "vCode"}));
  EXPECT_EQ(posts[0].Query().at("userName"), "维索影视iPhone客户端游客1234");
}

// Builds the login request as the double checks it: the password is sent as its MD5 digest, and
// sign is the MD5 of user, digest, "login" and client identifier joined with nothing between them.
// The digest goes into the signature, not the plain password. action stands twice in the query.
std::string LoginTarget(const std::string& user, const std::string& password, const std::string& clientId) {
  const std::string digest = Md5(password);
  return "/api/mobilepost.php?action=login&username=" + user + "&password=" + digest +
         "&action=login&sign=" + Md5(user + digest + "login" + clientId);
}

// Like the login, but the e-mail takes part in the signature, between the digest and "reg", so
// changing any of the four inputs changes sign.
std::string RegTarget(const std::string& user, const std::string& password, const std::string& email,
                      const std::string& clientId) {
  const std::string digest = Md5(password);
  return "/api/mobilepost.php?action=reg&username=" + user + "&password=" + digest + "&email=" + email +
         "&action=reg&sign=" + Md5(user + digest + email + "reg" + clientId);
}

TEST_F(FeedDoubleTest, SignedAccountRequests) {
  const std::string id = FeedDouble::kDefaultClientId;
  ASSERT_EQ(std::string(id).size(), 25u);
  struct Case {
    std::string target;
    std::string reply;
  };
  // A proper login for a known user whose sign is the digest of something else, so the signature
  // alone is at fault.
  const std::string bad =
      "/api/mobilepost.php?action=login&username=tester1&password=" + Md5("secret1") + "&action=login&sign=" + Md5("x");
  // A positive reply is the account's number, a negative one the reason for refusal. The last two
  // targets have the wrong parameter order and two different actions. Their signature is wrong as
  // well, yet the reply is 0 and not -3, so the form is checked before the signature.
  const Case logins[] = {
      {LoginTarget("tester1", "secret1", id), "1000"},
      {LoginTarget("viewer_02", "pass.word", id), "1001"},
      {LoginTarget("nobody", "secret1", id), "-1"},
      {LoginTarget("tester1", "secret2", id), "-2"},
      {LoginTarget("tester1", "secret1", "another_client_identifier"), "-3"},
      {bad, "-3"},
      {"/api/mobilepost.php?username=tester1&action=login&password=x&action=login&sign=y", "0"},
      {"/api/mobilepost.php?action=login&username=tester1&password=x&action=reg&sign=y", "0"},
  };
  for (const Case& c : logins) EXPECT_EQ(Post(c.target, {"Content-Type: text/xml"}).body, c.reply) << c.target;
  EXPECT_EQ(Get(LoginTarget("tester1", "secret1", id)).status, 404);  // POST only

  // These run in order against one double and depend on it. The refused attempts for newuser1 must
  // leave no account behind, or the good one would not get 1002; once it has, the same name with
  // another e-mail is taken and gives -3. Here a wrong signature is -7, where the login uses -3.
  const Case regs[] = {
      {RegTarget("1newuser", "pw123", "n@example.com", id), "-1"},
      {RegTarget("myadmin1", "pw123", "n@example.com", id), "-2"},
      {RegTarget("tester1", "pw123", "n@example.com", id), "-3"},
      {RegTarget("newuser1", "pw123", "n@example", id), "-4"},
      {RegTarget("newuser1", "pw123", "n@blocked.com", id), "-5"},
      {RegTarget("newuser1", "pw123", "tester1@example.com", id), "-6"},
      {RegTarget("newuser1", "pw123", "n@example.com", "wrong"), "-7"},
      {RegTarget("newuser1", "pw123", "n@example.com", id), "1002"},
      {RegTarget("newuser1", "pw123", "m@example.com", id), "-3"},
  };
  for (const Case& c : regs) EXPECT_EQ(Post(c.target).body, c.reply) << c.target;
  // The registered account logs in; another client identifier changes every signature.
  EXPECT_EQ(Post(LoginTarget("newuser1", "pw123", id)).body, "1002");
  // From here on signatures made with the old identifier fail with -3. The new one is also 25
  // characters long, so the refusal does not come from its length.
  server_.SetClientId("another_client_identifier");
  EXPECT_EQ(Post(LoginTarget("tester1", "secret1", id)).body, "-3");
  EXPECT_EQ(Post(LoginTarget("tester1", "secret1", "another_client_identifier")).body, "1000");

  // Fixed replies for the client's edge cases, whatever is sent.
  server_.ServeFixture("/api/mobilepost.php", "replies/one-then-text.txt");
  EXPECT_EQ(Post("/api/mobilepost.php?x=1").body, "1 and some text after the number\n");
  server_.ServeFixture("/api/mobilepost.php", "replies/minus-seven.txt");
  EXPECT_EQ(Post(RegTarget("newuser2", "pw123", "z@example.com", id)).body, "-7");
  server_.ServeFixture("/api/mobilepost.php", "");

  const auto logged = server_.RequestsTo("/api/mobilepost.php");
  ASSERT_FALSE(logged.empty());
  // QueryKeys keeps the order and the repeated action, which a lookup by name through Query could
  // not show. Entry 0 is the first login of the table above.
  EXPECT_EQ(logged[0].QueryKeys(), (std::vector<std::string>{"action", "username", "password", "action", "sign"}));
  EXPECT_EQ(logged[0].contentType, "text/xml");
  EXPECT_EQ(logged[0].body, "");
}

TEST_F(FeedDoubleTest, Feedback) {
  const std::string uuid = Md5("00:11:22:33:44:55");
  // The advice must be percent-encoded by the caller. The two table-free variations below, an
  // empty advice and a short UUID, change one argument each; the wrong-order case needs its own
  // target.
  auto target = [&](const std::string& advice, const std::string& id) {
    return "/suggestCommit.action?adviceContent=" + advice + "&tp=&qq=12345&em=a@b.cn&deviceVersion=Linuxdesktop" +
           "&iOSVersion=12&UUID=" + id;
  };
  EXPECT_EQ(Post(target("%E5%BE%88%E5%A5%BD%26%3D%23", uuid), {"Content-Type: text/xml"}).body, "1");
  EXPECT_EQ(Post(target("", uuid)).body, "0");
  EXPECT_EQ(Post(target("ok", "ABC")).body, "0");
  EXPECT_EQ(Post("/suggestCommit.action?tp=&adviceContent=x&qq=&em=&deviceVersion=d&iOSVersion=1&UUID=" + uuid).body,
            "0");
  EXPECT_EQ(Get(target("ok", uuid)).status, 404);
  const auto sent = server_.RequestsTo("/suggestCommit.action").at(0);
  // The escapes %26, %3D and %23 come back as &, = and #, so the log splits the query into
  // parameters first and decodes afterwards; the other way round the & would cut the text short.
  EXPECT_EQ(sent.Query().at("adviceContent"), "很好&=#");
  EXPECT_EQ(sent.Query().at("em"), "a@b.cn");
}

TEST_F(FeedDoubleTest, FaultSwitches) {
  // Two seconds sits between the two client limits below: a stalled request is given up after 700
  // ms, while a slow one is allowed 10 seconds and can finish.
  server_.SetStallSeconds(2);
  struct Case {
    FeedFault fault;
    const char* path;
    int status;  // 0: no answer
  };
  const Case cases[] = {
      {FeedFault::NotFound, "/re?mid=1", 404},
      {FeedFault::ServerError, "/re?mid=1", 500},
      {FeedFault::HtmlError, "/re?mid=1", 200},
      {FeedFault::Truncated, "/re?mid=1", 200},
      {FeedFault::Stall, "/re?mid=1", 0},
      {FeedFault::Reset, "/re?mid=1", 0},
      {FeedFault::NotImage, "/movies/126X168/1.jpg", 200},
      {FeedFault::NonXml, "/videoCategory.xml", 200},
      {FeedFault::Empty, "/videoCategory.xml", 200},
      {FeedFault::Slow, "/re?mid=1", 200},
  };
  for (const Case& c : cases) {
    const std::string name = vexo_double::FeedFaultName(c.fault);
    // The switch and the log are keyed by the path without its query, so "/re?mid=1" becomes
    // "/re".
    const std::string path = std::string(c.path).substr(0, std::string(c.path).find('?'));
    // Each case starts clean: a fault left over could answer for the next one, and an old log
    // entry would take the place of entry 0, which is read at the end of the round.
    server_.ClearFaults();
    server_.ClearRequests();
    server_.SetFault(c.fault, path);
    const auto sentAt = std::chrono::steady_clock::now();
    // A slow answer comes whole once the stall's two seconds have passed; the others at once.
    const Reply r = Get(c.path, {}, c.fault == FeedFault::Slow ? 10000 : 700);
    EXPECT_EQ(r.status, c.status) << name;
    switch (c.fault) {
      case FeedFault::HtmlError:
        EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
        EXPECT_NE(r.body.find("<html>"), std::string::npos);
        // An error page sent with status 200 holds no item marker, so the splitter returns a
        // single piece, just as for a film without recommendations.
        EXPECT_TRUE(app::FeedSplitters::recommendDivide(r.body, 1).size() == 1u);
        break;
      case FeedFault::Truncated:
        // The head announces more bytes than arrive; that difference is the one sign of the cut,
        // as the status is still 200.
        EXPECT_GT(r.contentLength, static_cast<long>(r.body.size()));
        EXPECT_FALSE(r.body.empty());
        break;
      case FeedFault::Stall: EXPECT_TRUE(r.timedOut); break;
      case FeedFault::Slow:
        // A little under the two seconds set, to leave room for clock and scheduling differences.
        EXPECT_GE(std::chrono::steady_clock::now() - sentAt, std::chrono::milliseconds(1900));
        EXPECT_FALSE(r.body.empty());
        EXPECT_EQ(static_cast<size_t>(r.contentLength), r.body.size());
        // The fault has to go before the comparison request, which would otherwise be slowed too.
        // That request adds a second log entry, which is why the check below reads entry 0.
        server_.ClearFaults();
        EXPECT_EQ(r.body, Get(c.path).body) << "the slow answer is the usual one";
        break;
      // A reset can show as ECONNRESET or as a plain close without data, depending on how it meets
      // the read; what it must not be is a timeout.
      case FeedFault::Reset: EXPECT_TRUE(r.reset || (r.body.empty() && !r.timedOut)); break;
      case FeedFault::NotImage:
        EXPECT_EQ(r.header("content-type"), "image/png");
        EXPECT_FALSE(IsPng(r.body));
        EXPECT_FALSE(r.body.empty());
        break;
      case FeedFault::NonXml:
      // List sends the request again while the fault is still set, so this tests what the reader
      // makes of such a body: no items, although the status is 200.
      case FeedFault::Empty: EXPECT_TRUE(List(c.path).empty()) << name; break;
      default: break;
    }
    // The switch holds for its path only, and the log names it.
    EXPECT_EQ(Get("/hotkeys.xml").status, 200) << name;
    const auto seen = server_.RequestsTo(path);
    ASSERT_FALSE(seen.empty()) << name;
    EXPECT_EQ(seen[0].fault, c.fault);
    // For Stall and Reset the log holds 0, matching the client's view that no status line was
    // sent.
    EXPECT_EQ(seen[0].status, c.status) << name;
  }
  server_.ClearFaults();
  // A refused server takes no connection until the switch is cleared.
  server_.SetFault(FeedFault::Refused);
  EXPECT_FALSE(Get("/hotkeys.xml").connected);
  server_.ClearFaults();
  EXPECT_EQ(Get("/hotkeys.xml").status, 200);
  // Faults reach the built-in answers too: a 500 for the account service, a non-image picture.
  server_.SetFault(FeedFault::ServerError, "/api/");
  EXPECT_EQ(Post(LoginTarget("tester1", "secret1", FeedDouble::kDefaultClientId)).status, 500);
  server_.SetFault(FeedFault::NotImage, "/action/verify.jsp");
  const Reply picture = Get("/action/verify.jsp");
  EXPECT_FALSE(IsPng(picture.body));
  // The body is spoiled but the session cookie still comes, so a client sees a broken picture
  // together with a valid session.
  EXPECT_EQ(picture.header("set-cookie").rfind("JSESSIONID=", 0), 0u);
}

TEST_F(FeedDoubleTest, RequestLog) {
  const Reply r =
      Send(server_.port(), "POST",
           "/suggestCommit.action?adviceContent=a%20b&tp=&qq=&em=&deviceVersion=d"
           "&iOSVersion=1&UUID=x",
           {"Cookie: AppVersion=1.2.0", "Cookie: Device=PC", "Content-Type: text/xml"}, "line \"1\"\nline 2");
  // UUID=x is not acceptable as feedback, but the refusal is a "0" in the body; the HTTP status
  // remains 200.
  EXPECT_EQ(r.status, 200);
  Get("/_double/requests");  // the admin routes are not logged
  const auto log = server_.Requests();
  ASSERT_EQ(log.size(), 1u);
  const FeedRequestRecord& rec = log[0];
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.path, "/suggestCommit.action");
  // query keeps the text as sent, with %20, while Query() gives it decoded, with a space.
  EXPECT_EQ(rec.query, "adviceContent=a%20b&tp=&qq=&em=&deviceVersion=d&iOSVersion=1&UUID=x");
  EXPECT_EQ(rec.Query().at("adviceContent"), "a b");
  // Two Cookie headers are joined with "; " into one value, in the order sent.
  EXPECT_EQ(rec.cookie, "AppVersion=1.2.0; Device=PC");
  EXPECT_EQ(rec.contentType, "text/xml");
  EXPECT_EQ(rec.body, "line \"1\"\nline 2");
  EXPECT_EQ(rec.status, 200);
  // Quotes and line feeds in the body are written as \" and \n, so one request stays one line and
  // the log can be read line by line.
  EXPECT_EQ(rec.LogLine(), "POST " + rec.target +
                               " status=200 fault=none cookie=\"AppVersion=1.2.0; Device=PC\" content-type=\"text/xml\""
                               " body=\"line \\\"1\\\"\\nline 2\"");
  Get("/re?mid=1");
  EXPECT_EQ(server_.RequestsTo("/re").size(), 1u);
  EXPECT_EQ(server_.Requests().size(), 2u);
  server_.ClearRequests();
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FeedDoubleTest, AdminRoutes) {
  // Sends a switch through the plain HTTP routes, which reach the same state as the calls on the
  // object; the link set below is read back with server_.Link.
  auto admin = [&](const std::string& what) { return Get(std::string("/_double/") + what); };
  EXPECT_EQ(admin("fault?mode=500&path=/re").body, "ok\n");
  EXPECT_EQ(Get("/re?mid=1").status, 500);
  EXPECT_EQ(admin("clear-faults").body, "ok\n");
  EXPECT_EQ(Get("/re?mid=1").status, 200);
  EXPECT_EQ(admin("fault?mode=bogus").status, 400);
  EXPECT_EQ(admin("serve?path=/re&fixture=recommend/short.txt").status, 200);
  EXPECT_EQ(app::FeedSplitters::recommendDivide(Get("/re?mid=5").body, 5).size(), 4u);
  // A fixture name that climbs out of the fixture folder is refused with 400, so the route serves
  // files from that folder alone.
  EXPECT_EQ(admin("serve?path=/re&fixture=../../etc/passwd").status, 400);
  // The link's own colon, slashes and equals sign are percent-encoded so that they cannot be taken
  // for parts of the admin query; the double stores it decoded.
  EXPECT_EQ(admin("link?name=film&value=vxfilm%3A%2F%2Fhash%3DFROMADMIN").status, 200);
  EXPECT_EQ(server_.Link("film"), "vxfilm://hash=FROMADMIN");
  EXPECT_EQ(admin("verify-code?code=4321").status, 200);
  EXPECT_EQ(admin("stall?seconds=x").status, 400);
  EXPECT_EQ(admin("nothing").status, 404);
  const std::string lines = admin("requests").body;
  // Clearing the faults does not clear the log: the request answered with 500 is still listed with
  // the fault it met.
  EXPECT_NE(lines.find("GET /re?mid=1 status=500 fault=500"), std::string::npos) << lines;
  EXPECT_NE(lines.find("GET /re?mid=5 status=200 fault=none"), std::string::npos) << lines;
  EXPECT_EQ(admin("clear-requests").body, "ok\n");
  EXPECT_EQ(admin("requests").body, "");
}

// A film a seeding vexo-peer serves, written into the detail feeds at start: the client reads
// back exactly the link the peer printed.
TEST_F(FeedDoubleTest, SeededFilmLinkReachesTheDetailFeeds) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  // mkdtemp writes the name it chose over the six X, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/vexo-feed-seed-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string work = dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(work + "/film.mp4", testsupport::RandomBytes(262144 + 17, 5)));
  const mediatest::SeedingPeerConfig cfg = mediatest::SeedingPeerConfig::OnNet(61);
  std::string why;
  {
    // The inner block ends the peer before the folder it seeds from is removed.
    mediatest::SeedingPeer peer(cfg);
    ASSERT_TRUE(peer.Seed(VEXO_PEER_BIN, work, {work + "/film.mp4"}, &why)) << why;
    const std::string link = peer.links().at(0);
    ASSERT_EQ(link.rfind("vxfilm://", 0), 0u) << link;
    server_.SetLink("film", link);
    server_.SetLink("series-01", link);
    const auto film = app::CatalogueFeedReader::parserDetailsWithXML(Bytes(Get("/100/100001.xml").body));
    EXPECT_EQ(film.at("维索"), std::vector<std::string>{link});
    const auto series = app::CatalogueFeedReader::parserDetailsWithXML(Bytes(Get("/200/200045.xml").body));
    EXPECT_EQ(series.at("维索").at(0), link);
    // Only series-01 was set, so the second episode must still have its own link.
    EXPECT_NE(series.at("维索").at(1), link);
  }
  std::filesystem::remove_all(work);
#endif
}

#ifdef VEXO_FEED_DOUBLE_BIN
TEST(FeedDoubleProgram, OptionsAdminRoutesAndLogFile) {
  char dir[] = "/tmp/vexo-feed-double-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/requests.log";
  int out[2];
  // The pipe carries the program's standard output here; its first line is how the test learns
  // which port it listens on.
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {VEXO_FEED_DOUBLE_BIN,
                                   "--bind",
                                   "127.0.0.3",
                                   "--fixtures",
                                   VEXO_FEED_FIXTURES,
                                   "--log",
                                   log,
                                   "--link",
                                   "film=vxfilm://hash=SEED|name=seed.mkv|size=9",
                                   "--serve",
                                   "/re=recommend/short.txt",
                                   "--fault",
                                   "html:/hotkeys.xml",
                                   "--client-id",
                                   "program_client_identifier",
                                   "--verify-code",
                                   "8888"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change until the program has been
  // spawned. The null pointer ends the list, as posix_spawn requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its copy of the write end; otherwise, if the program ended without
  // printing, the read below would wait for ever instead of meeting the end of the pipe.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[256] = {};
  // Waiting for this line also keeps the first request from being sent before the program listens.
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  fclose(f);
  const std::string listening = line;
  ASSERT_EQ(listening.rfind("listening on 127.0.0.3:", 0), 0u) << listening;
  const uint16_t port = static_cast<uint16_t>(std::atoi(listening.c_str() + 23));
  auto get = [&](const std::string& target) { return Send(port, "GET", target, {}, "", 5000, "127.0.0.3"); };

  EXPECT_NE(get("/100/100001.xml").body.find("<list>vxfilm://hash=SEED|name=seed.mkv|size=9</list>"),
            std::string::npos);
  EXPECT_EQ(app::FeedSplitters::recommendDivide(get("/re?mid=3").body, 3).size(), 4u);
  EXPECT_NE(get("/hotkeys.xml").body.find("<html>"), std::string::npos);
  EXPECT_EQ(
      Send(port, "POST", LoginTarget("tester1", "secret1", "program_client_identifier"), {}, "", 5000, "127.0.0.3")
          .body,
      "1000");
  const Reply picture = get("/action/verify.jsp");
  const std::string cookie =
      "Cookie: " + picture.header("set-cookie").substr(0, picture.header("set-cookie").find(';'));
  EXPECT_NE(Send(port, "POST", "/action/reviewCommit.jsp?comment_txt=a&movId=1&userName=b&vCode=8888", {cookie}, "",
                 5000, "127.0.0.3")
                .body.find("审核"),
            std::string::npos);
  // Switches while it runs, and the log through the admin route.
  EXPECT_EQ(get("/_double/clear-faults").status, 200);
  EXPECT_EQ(get("/hotkeys.xml").status, 200);
  EXPECT_EQ(get("/_double/fault?mode=404&path=/videoCategory.xml").status, 200);
  EXPECT_EQ(get("/videoCategory.xml").status, 404);
  EXPECT_EQ(get("/_double/link?name=series-*&value=vxfilm%3A%2F%2Fall").status, 200);
  const auto series = app::CatalogueFeedReader::parserDetailsWithXML(Bytes(get("/200/200045.xml").body));
  EXPECT_EQ(series.at("维索"), std::vector<std::string>(45, "vxfilm://all"));
  // Taken after the last ordinary request. The log file is compared with this text below, so a
  // request added after this point would make the two differ; admin requests are not logged and do
  // no harm.
  const std::string requests = get("/_double/requests").body;
  EXPECT_NE(requests.find("GET /hotkeys.xml status=200 fault=html"), std::string::npos) << requests;
  EXPECT_NE(requests.find("GET /videoCategory.xml status=404 fault=404"), std::string::npos) << requests;

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = -1;
  // Waiting for the exit before opening the log lets the program finish its writing. It must end
  // through its own exit with 0, not be killed by the signal.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("POST /action/reviewCommit.jsp?comment_txt=a&movId=1&userName=b&vCode=8888 status=200 "
                        "fault=none cookie=\"JSESSIONID="),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged, requests);
  // rmdir removes empty folders only, so the log file goes first.
  std::remove(log.c_str());
  rmdir(dir);
}
#endif

// A client that connects and never sends (an idle pooled connection) does not hold up the
// double's stop, also when it connects just as the stop begins.
TEST(FeedDoubleStop, IdleConnectionsNeverHoldUpTheStop) {
  // The even rounds call Stop right after connecting and the odd ones after 30 ms, 25 of each,
  // because a race may need many tries to show.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    FeedDouble server(VEXO_FEED_FIXTURES);
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect can succeed as soon as the system has queued the connection, before the double has
    // accepted it; that gap is what the even rounds aim at.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Every other round the stop races the acceptor's take of the connection.
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Stop runs on a second thread so that the wait for it can be limited to five seconds.
    auto stopped = std::async(std::launch::async, [&server] { server.Stop(); });
    const bool inTime = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    close(fd);  // lets a stuck stop end, so a failure is reported rather than hung
    stopped.wait();
    // Checked after the close and the wait: leaving earlier would destroy the future, whose
    // destructor waits for Stop, while the idle connection was still open.
    ASSERT_TRUE(inTime) << "the stop waited on an idle connection";
  }
}

}  // namespace
