// Shared pieces of the downloader tests.
#include "media/downloader/DownloaderTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "media/downloader/BlockMap.h"
#include "media/downloader/DownLoad.h"
#include "media/downloader/HttpConnection.h"
#include "ui/Paths.h"

namespace dltest {

bool Exists(const std::string& path) { return downloader::file_exists(path); }

void DownloaderTest::SetUp() {
  MediaTest::SetUp();
  // The downloader takes the environment's proxy: the fetches here go to the doubles directly.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(m_server.Start());
  downloader::release_block_map();
  downloader::g_BufferPos.store(0);
  downloader::SetChosenFileName("");
  downloader::SetInputFilenameSandbox(ui::Paths::caches());
  // Short time-outs keep the fault cases fast.
  WriteSettings("connection_timeout = 2\nreconnect_delay = 3\n");
}

void DownloaderTest::TearDown() {
  m_server.Stop();
  downloader::SetBlockMapOutput("");
  MediaTest::TearDown();
}

void DownloaderTest::WriteSettings(const std::string& text) {
  ASSERT_TRUE(ui::Paths::createFolder(ui::Paths::documents() + "/config"));
  std::ofstream(ui::Paths::documents() + "/config/downloader.cfg") << text;
}

int DownloaderTest::Fetch(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"download"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return downloader::DownLoad(static_cast<int>(argv.size()), argv.data());
}

void DownloaderTest::ServeGenerated(const std::string& path, uint64_t size, uint64_t seed) {
  m_server.AddContent(path, vexo_double::GeneratedContent(size, seed));
}

std::string DownloaderTest::Caches(const std::string& name) const { return ui::Paths::caches() + "/" + name; }

bool DownloaderTest::MatchesPattern(const std::string& path, uint64_t size, uint64_t seed) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::vector<char> got(1 << 20);
  std::vector<uint8_t> want(got.size());
  uint64_t at = 0;
  while (f) {
    f.read(got.data(), static_cast<std::streamsize>(got.size()));
    const size_t n = static_cast<size_t>(f.gcount());
    if (n == 0) break;
    if (at + n > size) return false;
    vexo_double::FillPattern(seed, at, want.data(), n);
    if (std::memcmp(got.data(), want.data(), n) != 0) return false;
    at += n;
  }
  return at == size;
}

std::vector<int64_t> DownloaderTest::BlocksAsked() {
  std::vector<int64_t> blocks;
  for (const vexo_double::HttpRangeRequest& r : m_server.Log()) {
    if (r.status / 100 != 2) continue;
    if (!r.hasRange) blocks.push_back(0);
    else if (r.first != 1 || r.last != -1) blocks.push_back(r.first / kBlock);
  }
  return blocks;
}

std::vector<int32_t> DownloaderTest::StateFlags(const std::string& path) {
  downloader::st_contents st;
  if (!downloader::st_read(path, st)) return {};
  return st.flags;
}

}  // namespace dltest
