// Shared pieces of the downloader tests: a private $VEXO_HOME with the settings file, the HTTP
// range double, runs of DownLoad, and checks of outputs, state files and the double's log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "doubles/httprange/HttpRangeDouble.h"
#include "media/MediaTestSupport.h"

namespace dltest {

constexpr int64_t kBlock = 262144;

bool Exists(const std::string& path);

class DownloaderTest : public mediatest::MediaTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the settings file (Documents/config/downloader.cfg).
  void WriteSettings(const std::string& text);
  // DownLoad with these arguments after the program name; its result.
  int Fetch(const std::vector<std::string>& args);
  // Serves size bytes of the pattern of seed at path.
  void ServeGenerated(const std::string& path, uint64_t size, uint64_t seed);
  std::string Caches(const std::string& name) const;
  // Whether the file holds exactly size bytes of the pattern of seed.
  static bool MatchesPattern(const std::string& path, uint64_t size, uint64_t seed);
  // Block numbers of the ranged body requests in the double's log (the probe, which asks from
  // byte 1, left out; a request without Range counts as block 0).
  std::vector<int64_t> BlocksAsked();
  // Flags of a state file (empty when it cannot be read).
  static std::vector<int32_t> StateFlags(const std::string& path);

  vexo_double::CHttpRangeDouble m_server;
};

}  // namespace dltest
