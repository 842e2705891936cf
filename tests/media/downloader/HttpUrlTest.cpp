// URLs of the downloader: parsing (with https:// and broken URLs refused), rebuilding,
// redaction of credentials and the resolution of redirect targets.
#include <gtest/gtest.h>

#include "media/downloader/HttpUrl.h"

using downloader::url_parts;

namespace {

// Parses each row and compares all seven fields, so a change to one splitting rule shows up beside
// the URL that broke.
TEST(HttpUrlTest, Parts) {
  struct Case {
    const char* url;
    int proto;
    const char* host;
    int port;
    const char* dir;
    const char* file;
    const char* user;
    const char* password;
  };
  // The folder ends at the last slash before any '?': "/d/e/f?q=/g/h" gives "/d/e/" and
  // "f?q=/g/h". A '#' part is dropped, a space becomes %20, and a URL without a scheme is taken as
  // FTP on port 21.
  const Case cases[] = {
      {"http://example/dir/a b.mkv?x=1", 2, "example", 80, "/dir/", "a%20b.mkv?x=1", "", ""},
      {"http://u:p@h:8080/f.mp4", 2, "h", 8080, "/", "f.mp4", "u", "p"},
      {"http://a@b:pw@h/x/", 2, "h", 80, "/x/", "", "a@b", "pw"},  // the last '@' counts
      {"HTTP://h", 2, "h", 80, "/", "", "", ""},
      {"http://h/d/e/f?q=/g/h", 2, "h", 80, "/d/e/", "f?q=/g/h", "", ""},
      {"http://h/film.mkv#t=10", 2, "h", 80, "/", "film.mkv", "", ""},
      {"http://h:81?x=/y", 2, "h", 81, "/", "?x=/y", "", ""},
      {"ftp://h/pub/f", 1, "h", 21, "/pub/", "f", "anonymous", "vexo@localhost"},
      {"h/file", 1, "h", 21, "/", "file", "anonymous", "vexo@localhost"},
  };
  for (const Case& k : cases) {
    url_parts p;
    ASSERT_EQ(downloader::url_parse(k.url, p), 1) << k.url;
    EXPECT_EQ(p.proto, k.proto) << k.url;
    EXPECT_EQ(p.host, k.host) << k.url;
    EXPECT_EQ(p.port, k.port) << k.url;
    EXPECT_EQ(p.dir, k.dir) << k.url;
    EXPECT_EQ(p.file, k.file) << k.url;
    EXPECT_EQ(p.user, k.user) << k.url;
    EXPECT_EQ(p.password, k.password) << k.url;
  }
}

TEST(HttpUrlTest, RefusedUrls) {
  struct Case {
    const char* url;
    const char* why;
  };
  // Ports 0 and 65536 lie just outside 1 to 65535, and "80x" must not pass as 80. A line break in
  // the path would otherwise end up inside the request's header lines.
  const Case cases[] = {
      {"https://h/f.mp4", "https:// URLs are not supported (TLS is not available)"},
      {"gopher://h/f", "unknown URL scheme"},
      {"http://h:0/f", "bad port in the URL"},
      {"http://h:65536/f", "bad port in the URL"},
      {"http://h:80x/f", "bad port in the URL"},
      {"http:///f", "the URL names no host"},
      {"http://h/f\r\nX-Injected: 1", "the URL holds control characters"},
  };
  for (const Case& k : cases) {
    url_parts p;
    std::string why;
    EXPECT_EQ(downloader::url_parse(k.url, p, &why), 0) << k.url;
    EXPECT_EQ(why, k.why) << k.url;
  }
  url_parts p;
  // The URL is 2009 bytes long and is refused for its length; the reason argument is optional and
  // left out here.
  EXPECT_EQ(downloader::url_parse("http://h/" + std::string(2000, 'a'), p), 0);
}

TEST(HttpUrlTest, RebuildAndRedact) {
  url_parts p;
  ASSERT_EQ(downloader::url_parse("http://user:secret@h:81/d/f.bin", p), 1);
  EXPECT_EQ(downloader::url_build(p), "http://user:secret@h:81/d/f.bin");
  EXPECT_EQ(downloader::url_redact("http://user:secret@h:81/d/f.bin"), "http://h:81/d/f.bin");
  // url_parse refuses https, yet the credentials still have to go. This form gets no port added,
  // while the plain http URL comes back with its default :80.
  EXPECT_EQ(downloader::url_redact("https://user:secret@h/f"), "https://h/f");
  EXPECT_EQ(downloader::url_redact("http://h/f"), "http://h:80/f");
  ASSERT_EQ(downloader::url_parse("ftp://h/f", p), 1);
  EXPECT_EQ(downloader::url_build(p), "ftp://h:21/f");  // anonymous is not written
}

TEST(HttpUrlTest, RedirectTargets) {
  url_parts base;
  ASSERT_EQ(downloader::url_parse("http://u:p@h:8080/a/b/film.mkv?k=1", base), 1);
  struct Case {
    const char* target;
    const char* want;
  };
  // A target on the same host keeps the login and port. ".." is passed on unresolved, and "?k=2"
  // replaces the old query but keeps film.mkv.
  const Case cases[] = {
      {"other.mkv", "http://u:p@h:8080/a/b/other.mkv"},  // inside the folder, not after the name
      {"../c/x.mkv", "http://u:p@h:8080/a/b/../c/x.mkv"},
      {"/new/f.mp4", "http://u:p@h:8080/new/f.mp4"},
      {"?k=2", "http://u:p@h:8080/a/b/film.mkv?k=2"},
      {"//cdn.example/f", "http://cdn.example/f"},  // another host: no credentials
      {"http://cdn.example:81/f", "http://cdn.example:81/f"},
  };
  for (const Case& k : cases) EXPECT_EQ(downloader::url_resolve(base, k.target), k.want) << k.target;
}

}  // namespace
