// Tokenizer over host, port and path texts.
#include "port/StlStringToken.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs the tokenizer through a table of texts and delimiters, then reuses one object to show that
// Init starts afresh. Each row goes in through Init, has its count compared, and is drained in
// order, because GetNextToken moves the position from which GetRemainContent reports.
TEST(CStlStringToken, Table) {
  struct Case {
    const char* text;
    const char* delim;
    std::vector<std::string> tokens;
    std::string remainAfterFirst;
  } cases[] = {
      {"  host:80/a/b  ", "/", {"host:80", "a", "b"}, "a/b"},
      {"/a//b/", "/", {"a", "", "b"}, "/b/"},  // consecutive delimiters: an empty token
      {"host", "/", {"host"}, ""},
      {"a::b::", "::", {"a", "b"}, "b::"},
      {"", "/", {}, ""},
      {"   ", "/", {}, ""},
      {"a/b", "", {"a/b"}, ""},
      {"/", "/", {}, ""},
  };
  for (const Case& c : cases) {
    CStlStringToken tok;
    tok.Init(c.text, c.delim);
    ASSERT_EQ(tok.GetTokenCount(), c.tokens.size()) << "'" << c.text << "'";
    const std::string all = tok.GetRemainContent();
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      EXPECT_EQ(tok.GetNextToken(), c.tokens[i]) << "'" << c.text << "' token " << i;
      if (i == 0) {
        EXPECT_EQ(tok.GetRemainContent(), c.remainAfterFirst) << "'" << c.text << "'";
      }
    }
    // Past the last token the calls give empty strings. An empty token inside a text looks the
    // same, so only GetTokenCount tells the two apart.
    EXPECT_EQ(tok.GetNextToken(), "");
    EXPECT_EQ(tok.GetRemainContent(), "");
    if (!c.tokens.empty()) {
      // The remainder read before the first token already lacks leading blanks and delimiters:
      // "/a//b/" begins with "a" here.
      EXPECT_EQ(all.substr(0, c.tokens[0].size()), c.tokens[0]);
    }
  }
}

TEST(CStlStringToken, InitResetsAndKeepsItsOwnCopy) {
  std::string text = "example.org:8080/films/a.mp4";
  CStlStringToken tok(text, "/");
  text.assign("overwritten");
  EXPECT_EQ(tok.GetNextToken(), "example.org:8080");
  EXPECT_EQ(tok.GetRemainContent(), "films/a.mp4");
  EXPECT_EQ(tok.GetRemainContent(), "films/a.mp4");  // does not advance

  tok.Init(std::string("x/y"), std::string("/"));
  EXPECT_EQ(tok.GetNextToken(), "x");
  EXPECT_EQ(tok.GetNextToken(), "y");

  tok.Init(nullptr, nullptr);
  EXPECT_EQ(tok.GetTokenCount(), 0u);
  EXPECT_EQ(tok.GetNextToken(), "");
}
