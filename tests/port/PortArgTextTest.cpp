// How a refusal shows a command-line argument: one line, quoted, a long one cut.
#include "port/PortArgText.h"

#include <gtest/gtest.h>

#include <string>

TEST(ArgText, QuotesEscapesAndCutsWhatItShows) {
  const std::string x80(80, 'x');
  const std::string longArg = std::string(48, 'a') + std::string(100000, 'm') + std::string(16, 'z');
  // A long argument of two-byte characters is cut between characters, never inside one.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";  // é
  std::string wideHead, wideTail;
  for (int i = 0; i < 48; ++i) wideHead += "\xC3\xA9";
  for (int i = 0; i < 16; ++i) wideTail += "\xC3\xA9";
  const struct {
    std::string arg, shown;
  } cases[] = {
      {"", "''"},
      {"film.mkv", "'film.mkv'"},
      {"a\nb\tc\rd", "'a\\nb\\tc\\rd'"},
      {std::string("x\x01y\x7F", 4), "'x\\x01y\\x7F'"},
      {x80, "'" + x80 + "'"},
      {longArg, "'" + std::string(48, 'a') + "..." + std::string(16, 'z') + "' (100064 characters)"},
      {wide, "'" + wideHead + "..." + wideTail + "' (100 characters)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgText(c.arg), c.shown) << c.arg.substr(0, 20);
}
