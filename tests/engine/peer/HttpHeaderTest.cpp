// The HTTP source's request header and the answer header reader: merged and open ranges,
// status lines, part headers of multipart answers, Content-Range, oversized headers and the
// server token.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/peer/HttpReqHeaderMaker.h"
#include "engine/peer/HttpRspHeaderParser.h"

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Parses the header at the front of text; false when it is incomplete or refused.
bool Parse(CHttpRspHeaderParser& p, const std::string& text) {
  const long end = p.IsHttpHeaderComplete(Bytes(text), text.size());
  return end > 0 && p.ParseBuffer(Bytes(text), text.size(), static_cast<size_t>(end)) == static_cast<size_t>(end);
}

TEST(HttpReqHeaderMaker, RangesAndLines) {
  CHttpReqHeaderMaker m;
  m.SetUrlFilePath("/ss?cont=ABC");
  m.SetHost("127.0.0.5:8081");
  m.AddRange(786432, 794623);
  EXPECT_EQ(m.MakeHttpHeader(),
            "GET /ss?cont=ABC HTTP/1.1\r\nUser-Agent: Mozilla/5.0 (compatible; vexo)\r\nAccept: */*\r\n"
            "Host: 127.0.0.5:8081\r\nRange: bytes=786432-794623\r\nConnection: Keep-Alive\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n");
  m.AddRange(0, 0);  // open range
  EXPECT_NE(m.MakeHttpHeader().find("Range: bytes=786432-794623,0- \r\n"), std::string::npos);
  m.Reset();
  EXPECT_EQ(m.MakeHttpHeader().find("Range:"), std::string::npos);
}

TEST(HttpRspHeaderParser, ContentRangeForms) {
  struct Case {
    const char* field;   // the Content-Range value ("" none)
    const char* length;  // Content-Length
    uint64_t n, start, end, total;
  } cases[] = {
      {"bytes 0-4095/1000000", "4096", 4096, 0, 4095, 1000000},
      {"100-199/1000", "100", 100, 100, 199, 1000},
      {"bytes 5-5/6", "1", 1, 5, 5, 6},  // a one-byte answer is a range, not "none"
      {"bytes 0-0/1", "1", 1, 0, 0, 1},
      {"bytes 10-19/*", "10", 10, 10, 19, 0},
      {"bytes 19-10/100", "0", 0, 19, 10, 100},  // end before start
      {"bytes x-19/100", "0", 0, 0, 0, 0},
      {"bytes 0-99999999999999999999/5", "0", 0, 0, 0, 0},  // over 18 digits
      {"", "4096", 4096, 0, 4095, 4096},
      {"", "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " / " + c.length);
    std::string h = "HTTP/1.1 206 Partial Content\r\n";
    if (*c.field) h += std::string("Content-Range: ") + c.field + "\r\n";
    if (*c.length) h += std::string("Content-Length: ") + c.length + "\r\n";
    h += "\r\n";
    CHttpRspHeaderParser p;
    ASSERT_TRUE(Parse(p, h));
    uint64_t s = 9, e = 9, t = 9;
    EXPECT_EQ(p.GetContentRange(s, e, t), c.n);
    if (c.n) {
      EXPECT_EQ(s, c.start);
      EXPECT_EQ(e, c.end);
      EXPECT_EQ(t, c.total);
    }
  }
}

TEST(HttpRspHeaderParser, StatusLines) {
  struct Case {
    const char* head;
    bool ok;
    int status;
    const char* version;
  } cases[] = {
      {"HTTP/1.1 206 Partial Content\r\n\r\n", true, 206, "1.1"},
      {"HTTP/1.0 302\r\nLocation: /x\r\n\r\n", true, 302, "1.0"},
      {"junk\r\nHTTP/1.1 200 OK\r\n\r\n", true, 200, "1.1"},  // found within 80 bytes
      {"HTTP/ 200 OK\r\n\r\n", false, 0, ""},
      {"HTTP/1.1 2x0 OK\r\n\r\n", false, 0, ""},
      {"HTTP/1.1 99999999999999999999 OK\r\n\r\n", false, 0, ""},
      {"HTTP/1.1200OK\r\n\r\n", false, 0, ""},
      // No status line: a part header of a multipart answer.
      {"\r\n--b0\r\nContent-Range: bytes 0-9/10\r\n\r\n", true, 206, "1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    CHttpRspHeaderParser p;
    EXPECT_EQ(Parse(p, c.head), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.GetStatus(), c.status);
    EXPECT_EQ(p.GetVersion(), c.version);
  }
}

TEST(HttpRspHeaderParser, FieldsBoundaryKeepAliveAndLastModified) {
  CHttpRspHeaderParser p;
  ASSERT_TRUE(Parse(p,
                    "HTTP/1.1 206 Partial Content\r\ncontent-type: multipart/byteranges; boundary=\"3d6b\"; x=1\r\n"
                    "Connection:  keep-alive \r\nLast-modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n"
                    "X-A: 1\r\nX-A: 2\r\nno colon line\r\n\r\nbody"));
  EXPECT_TRUE(p.IsFullHTTPHeader());
  EXPECT_TRUE(p.IsHaveMultiPart());
  EXPECT_EQ(p.GetBoundryValue(), "3d6b");
  EXPECT_TRUE(p.IsConnectionKeepAlive());
  EXPECT_EQ(p.GetLastModify(), "Tue, 01 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(p.GetAttrValue("x-a"), "2");  // the later field wins
  EXPECT_EQ(p.GetHttpHeadLen(),
            std::strlen("HTTP/1.1 206 Partial Content\r\ncontent-type: multipart/byteranges; "
                        "boundary=\"3d6b\"; x=1\r\nConnection:  keep-alive \r\nLast-modified: Tue, 01 "
                        "Dec 2026 10:00:00 GMT\r\nX-A: 1\r\nX-A: 2\r\nno colon line\r\n\r\n"));
}

TEST(HttpRspHeaderParser, LongHeadersAreReadAndOversizedOnesRefused) {
  CHttpRspHeaderParser p;
  // Over 1024 bytes of fields still ends and parses.
  std::string h = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(3000, 'p') + "\r\nContent-Length: 7\r\n\r\n";
  ASSERT_TRUE(Parse(p, h));
  EXPECT_EQ(p.GetContentLength(), 7u);
  // Incomplete while it may still end; refused once no end lies within the limit.
  std::string open = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(100, 'p');
  EXPECT_EQ(p.IsHttpHeaderComplete(Bytes(open), open.size()), CHttpRspHeaderParser::kIncomplete);
  EXPECT_EQ(p.IsHttpHeaderComplete(Bytes(open), 5), CHttpRspHeaderParser::kIncomplete);
  open += std::string(CHttpRspHeaderParser::kMaxHeaderLen, 'p');
  EXPECT_EQ(p.IsHttpHeaderComplete(Bytes(open), open.size()), CHttpRspHeaderParser::kTooLong);
}

// Some servers end a multipart part header at its range line, without the empty line. With the
// answer's boundary known, such a header ends after that line, once two more bytes show that no
// empty line follows; a header whose empty line does follow keeps it.
TEST(HttpRspHeaderParser, PartHeaderEndingAtItsRangeLine) {
  const std::string line = "--b7\r\nContent-range: bytes 4096-8191/99999\r\n";
  const long lineEnd = static_cast<long>(line.size());
  const std::string pad(300, 'z');
  const struct Case {
    const char* name;
    std::string boundary;  // the next known boundary
    std::string text;
    long end;  // kIncomplete when the header is not over yet
  } cases[] = {
      {"data after the range line", "b7",
       line + "\x01\x02"
              "data",
       lineEnd},
      {"one byte after it: the empty line may follow", "b7", line + "\x01", CHttpRspHeaderParser::kIncomplete},
      {"an empty line after it", "b7", line + "\r\ndata", lineEnd + 2},
      {"the range line not yet ended", "b7", "--b7\r\nContent-range: bytes 4096-8191/999",
       CHttpRspHeaderParser::kIncomplete},
      {"no boundary known", "",
       line + "\x01\x02"
              "data",
       CHttpRspHeaderParser::kIncomplete},
      {"another boundary", "c8",
       line + "\x01\x02"
              "data",
       CHttpRspHeaderParser::kIncomplete},
      {"the boundary too far from the front", "b7", std::string(11, '-') + line + "ab",
       CHttpRspHeaderParser::kIncomplete},
      {"the line's end too far from the field", "b7", "--b7\r\nContent-range: bytes 4096-8191/9" + pad + "\r\nab",
       CHttpRspHeaderParser::kIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CHttpRspHeaderParser p;
    p.SetKnownBoundry(c.boundary, c.boundary);
    const long end = p.IsHttpHeaderComplete(Bytes(c.text), c.text.size());
    EXPECT_EQ(end, c.end);
    if (end <= 0) continue;
    ASSERT_EQ(p.ParseBuffer(Bytes(c.text), c.text.size(), static_cast<size_t>(end)), static_cast<size_t>(end));
    EXPECT_FALSE(p.IsFullHTTPHeader());
    EXPECT_EQ(p.GetStatus(), 206);
    uint64_t s = 0, e = 0, t = 0;
    EXPECT_EQ(p.GetContentRange(s, e, t), 4096u);
    EXPECT_EQ(s, 4096u);
    EXPECT_EQ(t, 99999u);
  }
}

TEST(HttpRspHeaderParser, ServerTokenFromWarning) {
  CHttpRspHeaderParser p;
  ASSERT_TRUE(Parse(p, "HTTP/1.1 200 OK\r\nWarning: 199 srv VE0A1b2C3d tail\r\n\r\n"));
  EXPECT_EQ(p.GetVEXOSecret(nullptr), "0a1b2c3d");
  // The transform sees the four bytes in their order.
  EXPECT_EQ(p.GetVEXOSecret([](uint8_t* b, int n) {
    for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] + 1);
  }),
            "0b1c2d3e");
  CHttpRspHeaderParser q;
  ASSERT_TRUE(Parse(q, "HTTP/1.1 200 OK\r\nWarning: VE0a1b2c\r\n\r\n"));
  EXPECT_EQ(q.GetVEXOSecret(nullptr), "");
  ASSERT_TRUE(Parse(q, "HTTP/1.1 200 OK\r\nWarning: VE0a1b2cXY\r\n\r\n"));
  EXPECT_EQ(q.GetVEXOSecret(nullptr), "");
}

}  // namespace
