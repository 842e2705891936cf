// The HTTP exchange pieces: the response head parser, header look-ups, sizes and ranges, the
// request lines (Range, Authorization) and the text codings.
#include <gtest/gtest.h>

#include <string>

#include "media/downloader/Connection.h"
#include "media/downloader/HttpConnection.h"

using downloader::http_head_parser;
using downloader::http_record;

namespace {

TEST(HttpConnectionTest, HeadParserEndsAtTheEmptyLine) {
  http_head_parser p;
  const std::string bytes = "HTTP/1.0 206 Partial\r\nContent-Length: 5\r\n\r\nhello";
  size_t used = 0;
  // Fed in two pieces: the second holds the end of the head and the body.
  ASSERT_EQ(p.feed(bytes.data(), 10, used), 0);
  EXPECT_EQ(used, 10u);
  ASSERT_EQ(p.feed(bytes.data() + 10, bytes.size() - 10, used), 1);
  EXPECT_EQ(bytes.substr(10 + used), "hello");
  EXPECT_EQ(p.head, "HTTP/1.0 206 Partial\nContent-Length: 5\n");
  EXPECT_EQ(downloader::http_parse_status(p.head), 206);
  // Bare line feeds end the head too.
  http_head_parser q;
  ASSERT_EQ(q.feed("HTTP/1.1 200 OK\n\nx", 18, used), 1);
  EXPECT_EQ(used, 17u);
}

TEST(HttpConnectionTest, HeadParserBounds) {
  http_head_parser p;
  const std::string line = "X-Long: " + std::string(5000, 'a') + "\r\n";
  size_t used = 0;
  ASSERT_EQ(p.feed(line.data(), line.size(), used), 0);
  EXPECT_EQ(p.head.size(), http_head_parser::kMaxHead);  // kept text is cut, reading goes on
  const std::string huge(http_head_parser::kMaxHeadBytes, 'b');
  EXPECT_EQ(p.feed(huge.data(), huge.size(), used), -1);
  EXPECT_EQ(downloader::http_parse_status(""), 0);
  EXPECT_EQ(downloader::http_parse_status("garbage"), 0);
}

TEST(HttpConnectionTest, HeaderLookUps) {
  http_record r;
  r.headers =
      "HTTP/1.1 206 Partial Content\ncontent-length: 999\nContent-Range: bytes 1-999/1000\n"
      "Location:   /next/f.mp4  \n";
  EXPECT_EQ(downloader::http_size(r), 999);
  EXPECT_EQ(downloader::http_header(r, "location:").value_or(""), "/next/f.mp4");
  EXPECT_FALSE(downloader::http_header(r, "HTTP/1.1"));  // the status line is not a header
  int64_t first = 0, last = 0, total = 0;
  ASSERT_TRUE(downloader::http_content_range(r, first, last, total));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 999);
  EXPECT_EQ(total, 1000);

  struct Case {
    const char* value;
    int64_t size;
  };
  const Case sizes[] = {{"12", 12}, {"-5", -5}, {"", -2}, {"12x", -2}, {"99999999999999999999", -2}};
  for (const Case& k : sizes) {
    r.headers = std::string("HTTP/1.0 200 OK\nContent-Length: ") + k.value + "\n";
    EXPECT_EQ(downloader::http_size(r), k.size) << k.value;
  }
  r.headers = "HTTP/1.0 200 OK\n";
  EXPECT_EQ(downloader::http_size(r), -2);
  r.headers = "HTTP/1.0 416 No\nContent-Range: bytes */1\n";
  ASSERT_TRUE(downloader::http_content_range(r, first, last, total));
  EXPECT_EQ(first, -1);
  EXPECT_EQ(total, 1);
  for (const char* bad : {"bytes 5-3/10", "bytes 1-2", "items 1-2/3", "bytes 1-2/3 junk"}) {
    r.headers = std::string("HTTP/1.0 206 P\nContent-Range: ") + bad + "\n";
    EXPECT_FALSE(downloader::http_content_range(r, first, last, total)) << bad;
  }
}

TEST(HttpConnectionTest, RequestLines) {
  downloader::conn_record c;
  downloader::conf_record conf;
  conf.add_header_count = 1;
  conf.add_header[0] = "X-One: 1";
  c.settings = &conf;
  ASSERT_EQ(downloader::conn_set(c, "http://Aladdin:open sesame@127.0.0.1:8080/d/f.bin"), 1);
  c.fd = 1;  // looks connected: conn_setup only builds the request
  c.http.host = c.host;
  c.http.auth = downloader::base64_encode(c.user + ":" + c.password);
  c.current_byte = 0;
  c.last_byte = 262143;
  ASSERT_EQ(downloader::conn_setup(c), 1);
  EXPECT_EQ(c.http.request,
            "GET /d/f.bin HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
            "User-Agent: Axel 2.4 (Linux)\r\nX-One: 1\r\n");
  c.current_byte = 3000000000LL;  // past 2 GiB
  c.last_byte = 3000262143LL;
  ASSERT_EQ(downloader::conn_setup(c), 1);
  EXPECT_NE(c.http.request.find("Range: bytes=3000000000-3000262143\r\n"), std::string::npos);
  c.last_byte = 0;
  ASSERT_EQ(downloader::conn_setup(c), 1);
  EXPECT_NE(c.http.request.find("Range: bytes=3000000000-\r\n"), std::string::npos);
  c.fd = -1;
}

TEST(HttpConnectionTest, Codings) {
  std::string s = "a%20b%zz%4";
  downloader::http_decode(s);
  EXPECT_EQ(s, "a b%zz%4");
  s = "a b c";
  downloader::http_encode(s);
  EXPECT_EQ(s, "a%20b%20c");
  EXPECT_EQ(downloader::base64_encode(""), "");
  EXPECT_EQ(downloader::base64_encode("f"), "Zg==");
  EXPECT_EQ(downloader::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(downloader::base64_encode("foo"), "Zm9v");
}

}  // namespace
