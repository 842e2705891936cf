// Random numbers, text helpers, list splitting and version numbers.
#include "port/PortUtil.h"

#include <gtest/gtest.h>

#include "port/HostInfo.h"
#include "port/PortSimTime.h"
#include "port/PortStrptime.h"
#include "port/UtfConverter.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(GetRandomNum, EnginePortRangeStaysInsideAndFavoursLowValues) {
  std::srand(20240229);
  int low = 0;  // results in 4000..7999, favoured by the second draw
  constexpr int kDraws = 200000;
  for (int i = 0; i < kDraws; ++i) {
    const int r = GetRandomNum(4000, 40000);
    ASSERT_GE(r, 4000);
    ASSERT_LE(r, 40000);
    if (r < 8000) ++low;
  }
  // A uniform draw would put about 10% here; the second draw for r < 4000 adds about 10% more.
  EXPECT_GT(low, kDraws * 3 / 20);
  EXPECT_LT(low, kDraws / 4);
}

TEST(GetRandomNum, EveryRangeStaysInside) {
  struct Case {
    int lo, hi;
  } cases[] = {{4000, 5000}, {0, 0}, {7, 7}, {1, 2}, {-5, 3}, {0, INT_MAX}, {INT_MAX - 1, INT_MAX}, {100, 150}};
  std::srand(7);
  for (const Case& c : cases) {
    for (int i = 0; i < 20000; ++i) {
      const int r = GetRandomNum(c.lo, c.hi);
      ASSERT_GE(r, c.lo) << c.lo << ".." << c.hi;
      ASSERT_LE(r, c.hi) << c.lo << ".." << c.hi;
    }
  }
  // Degenerate ranges: no division by zero, the low bound comes back.
  EXPECT_EQ(GetRandomNum(10, 3), 10);
  EXPECT_EQ(GetRandomNum(-5, -1), -5);
}

// The draws after SeedRandomGenerator: eight retry waits' random parts (0 to 29).
std::vector<int> SeededDraws() {
  SeedRandomGenerator();
  std::vector<int> draws;
  for (int i = 0; i < 8; ++i) draws.push_back(GetRandomNum(0, 29));
  return draws;
}

// Processes started together draw apart; one process draws the same after each seeding; in
// virtual time the seed is fixed, so a simulated run repeats.
TEST(SeedRandomGenerator, ProcessesDrawApartAndVirtualTimeRepeats) {
  // Two processes forked back to back (the same second, the same parent): each seeds in its
  // own process and sends its draws back.
  std::vector<std::vector<int>> drawn;
  for (int child = 0; child < 2; ++child) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      const std::vector<int> d = SeededDraws();
      const ssize_t n = write(fds[1], d.data(), d.size() * sizeof(int));
      _exit(n == static_cast<ssize_t>(d.size() * sizeof(int)) ? 0 : 1);
    }
    close(fds[1]);
    std::vector<int> d(8, -1);
    size_t got = 0;
    while (got < d.size() * sizeof(int)) {
      const ssize_t n = read(fds[0], reinterpret_cast<char*>(d.data()) + got, d.size() * sizeof(int) - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, d.size() * sizeof(int));
    drawn.push_back(d);
  }
  EXPECT_NE(drawn[0], drawn[1]) << "two processes drew the same numbers";
  EXPECT_EQ(SeededDraws(), SeededDraws()) << "one process, one seed";

  std::srand(1);
  std::vector<int> fixed;
  for (int i = 0; i < 8; ++i) fixed.push_back(GetRandomNum(0, 29));
  {
    CPortSimTime sim;
    EXPECT_EQ(SeededDraws(), fixed);
  }
}

TEST(TextHelpers, MakeLowerAndStrTrim) {
  EXPECT_EQ(makeLower("AbC-XyZ 09\xC4\xE4"), "abc-xyz 09\xC4\xE4");
  EXPECT_EQ(makeLower(std::string("A\0B", 3)), std::string("a\0b", 3));

  struct Case {
    const char* in;
    const char* chars;
    const char* out;
  } cases[] = {
      {"  abc  ", " ", "abc"}, {"xyabcxy", "xy", "abc"},         {"xxxx", "x", ""},  {"", " ", ""},
      {"a b", " ", "a b"},     {"\r\nline\r\n", "\r\n", "line"}, {"abc", "", "abc"},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    strTrim(buf, c.chars);
    EXPECT_STREQ(buf, c.out) << "'" << c.in << "'";
    std::string s(c.in);
    strTrim(s, c.chars);
    EXPECT_EQ(s, c.out) << "'" << c.in << "'";
  }
}

TEST(TextHelpers, Strnstr) {
  const char* text = "hello world";
  struct Case {
    const char* needle;
    int n;
    int at;  // -1: null
  } cases[] = {
      {"world", 11, 6},  {"world", 7, 6},  // the needle may run past byte n
      {"world", 6, -1},  {"hello", 1, 0}, {"", 3, 0},         {"", 0, -1},
      {"x", 11, -1},     {"o", 11, 4},    {"world!", 11, -1},  // the text ends first: no read past its end
      {"hello", -1, -1},
  };
  for (const Case& c : cases) {
    const char* r = strnstr(text, c.needle, c.n);
    if (c.at < 0) {
      EXPECT_EQ(r, nullptr) << c.needle << " n=" << c.n;
    } else {
      EXPECT_EQ(r, text + c.at) << c.needle << " n=" << c.n;
    }
  }
  // n larger than the text: the scan stops at the terminator.
  const char* ab = "ab";
  EXPECT_EQ(strnstr(ab, "b", 1000), ab + 1);
  EXPECT_EQ(strnstr(ab, "c", 1000), nullptr);
}

TEST(TextHelpers, StrrchrRange) {
  const char* s = "a/b/c";
  EXPECT_EQ(strrchr_range(s, s + 4, '/'), s + 3);
  EXPECT_EQ(strrchr_range(s, s + 2, '/'), s + 1);
  EXPECT_EQ(strrchr_range(s, s + 3, '/'), s + 3);  // pos itself is searched
  EXPECT_EQ(strrchr_range(s, s + 4, 'a'), s);      // and start too
  EXPECT_EQ(strrchr_range(s + 2, s + 2, '/'), nullptr);
  EXPECT_EQ(strrchr_range(s, s + 4, 'z'), nullptr);
  EXPECT_EQ(strrchr_range(s + 3, s + 1, '/'), nullptr);  // pos before start
}

TEST(TextHelpers, HtmlCode2Ascii) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%41b", "aAb"},
      {"%2541", "%41"},   // a produced '%' is not decoded again
      {"%e4", "%e4"},     // 128 or more stays
      {"abc%", "abc%"},   // '%' at the very end
      {"%zz1", "%zz1"},   // no hex digit after it
      {"%4zq", "\x04q"},  // one hex digit: its value, both characters dropped
      {"%2", "\x02"},     // one hex digit at the end
      {"%00x", "%00x"},   // a zero byte is never produced
      {"%7F%7e", "\x7F~"},
      {"%\xE4\xBD\xA0", "%\xE4\xBD\xA0"},  // followed by bytes above 127
      {"%%41", "%A"},
      {"film%20name.mp4", "film name.mp4"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlCode2Ascii(c.in), c.out) << c.in;

  // Only the first 2047 characters are looked at.
  const std::string longText = std::string(2046, 'a') + "%41%42";
  EXPECT_EQ(HtmlCode2Ascii(longText.c_str()), std::string(2046, 'a') + "%");
  EXPECT_EQ(HtmlCode2Ascii(nullptr), "");
}

TEST(MakeVersionNum, Table) {
  const std::string longThird = "1.2." + std::string(123, '0') + "9";  // the '9' is character 128
  struct Case {
    std::string in;
    uint32_t out;
  } cases[] = {
      {"1.2.3.4", 2u << 16 | 3u << 8 | 4u},
      {"10.0.1", 1u << 8},
      {"", 0u},
      {"2.5.1", 5u << 16 | 1u << 8},
      {"9", 0u},
      {"1.256.257.3", 0u << 16 | 1u << 8 | 3u},  // each part cut to 8 bits
      {"1.2.3.4.5", 2u << 16 | 3u << 8 | 4u},    // at most four parts
      {"x.7", 7u << 16},
      {"1..3", 3u << 8},  // an empty part counts as 0
      {"1.-1.0.0", 0xFFu << 16},
      {"1.99999999999999999999.0.0", 0xFFu << 16},  // no overflow trap
      {longThird, 2u << 16},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeVersionNum(c.in.c_str()), c.out) << c.in;
  EXPECT_EQ(MakeVersionNum(nullptr), 0u);
}

TEST(ParseString2List, TokensWithoutEmptyOnes) {
  struct Case {
    const char* in;
    const char* delims;
    std::vector<std::string> out;
  } cases[] = {
      {"a,b;;c", ",;", {"a", "b", "c"}},
      {",,a,,", ",", {"a"}},
      {",,", ",", {}},
      {"", ",", {}},
      {"abc", ",", {"abc"}},
      {"1.2.3.4:80", ".:", {"1", "2", "3", "4", "80"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list = {"stale"};
    ParseString2List(c.in, list, c.delims);
    EXPECT_EQ(list, c.out) << c.in;
  }
}

TEST(ParseString2List, InPlaceSplitAtOneCharacter) {
  struct Case {
    const char* in;
    int max;
    std::vector<std::string> out;
  } cases[] = {
      {"0,1,2", 0, {"0", "1", "2"}},
      {"0,1,,2", 0, {}},  // an empty field refuses the whole list
      {",1", 0, {}},
      {"a,b", 0, {"a", "b"}},
      {"a,b,", 0, {"a"}},  // ending in a delimiter drops the piece before it
      {"", 0, {}},
      {"a", -1, {"a"}},
      {"a,b,c", 2, {"a", "b,c"}},
      {"a,b,c", 1, {"a,b,c"}},
      {"a,b,c", 5, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
    std::vector<char*> list;
    ParseString2List_P(buf.data(), list, ',', c.max);
    std::vector<std::string> got(list.begin(), list.end());
    EXPECT_EQ(got, c.out) << c.in << " max=" << c.max;
    for (char* p : list) {  // the pieces live in the caller's buffer
      EXPECT_GE(p, buf.data());
      EXPECT_LT(p, buf.data() + buf.size());
    }
  }
  // Pieces are appended; an empty field clears what was there before.
  char keep[] = "x,y";
  char refuse[] = "p,,q";
  std::vector<char*> list;
  ParseString2List_P(keep, list, ',', 0);
  ASSERT_EQ(list.size(), 2u);
  ParseString2List_P(refuse, list, ',', 0);
  EXPECT_TRUE(list.empty());
}

// Nothing here keeps hidden shared state (no process locale switches, no static buffers):
// the same calls from several threads give the same answers (and a clean ThreadSanitizer run).
TEST(PortUtilThreads, ReentrantFromManyThreads) {
  auto work = [](int* failures) {
    for (int i = 0; i < 200; ++i) {
      const int r = GetRandomNum(4000, 40000);
      if (r < 4000 || r > 40000) ++*failures;
      tm t{};
      if (!PortStrptime("Tue, 15 Nov 1994 08:12:31 GMT", "%a, %d %b %Y %H:%M:%S GMT", &t) || t.tm_mday != 15) {
        ++*failures;
      }
      if (UtfConverter::ConvertFromUTF8("%E4%BD%A0") != "\xE4\xBD\xA0") ++*failures;
      if (HtmlCode2Ascii("a%41b") != "aAb") ++*failures;
      std::string first, all;
      if (i % 50 == 0 && GetLocalIPAddresses(first, all) != 1) ++*failures;
    }
  };
  int failures[4] = {0, 0, 0, 0};
  std::vector<std::thread> threads;
  for (int& f : failures) threads.emplace_back(work, &f);
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}
