// The details screen's recommendations in the client, run headless with --script against the
// feed double in this process: a cached reply answers whatever its age, without a request, until
// the cache is cleaned; a cached reply that shows no tile is asked for again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ClientScriptFixture.h"
#include "app/data/AppFolders.h"
#include "ui/Paths.h"

namespace {

// One recommendation item of the reply for programme 100001, as the feed writes it.
std::string item(const std::string& id, const std::string& name) {
  return "jse.movList.searchData[ 100001 ].push({'id':'" + id + "',\n'type':'1',\nmov_id:'" + id + "',\nmov_name:'" +
         name + "',\ndesc:'简介',\nmark:'4.5',\nmov_pic:'p.jpg'\n});\n";
}

class ClientRecommendScriptTest : public apptest::ClientScriptFixture {
 protected:
  // The cached reply of programme 100001, written age ago.
  void cache(const std::string& text, std::chrono::hours age) {
    const std::string path = app::AppFolders::recommendFeedCachePath("100001");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(ui::Paths::createFolder(std::filesystem::path(path).parent_path().string()));
    ASSERT_TRUE(uitest::writeBytes(path, text));
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
  }
};

constexpr const char* kToRecommendations =
    "advance 5\n"
    "open-details 100001\n"
    "wait details.play 20\n"
    "wait-text 大陆 20\n"
    "advance 1\n"
    "tap-text 推荐\n"
    "advance 1\n";

TEST_F(ClientRecommendScriptTest, ACachedReplyAnswersWhateverItsAgeWithoutARequest) {
  cache("var jse = jse || {};\n" + item("500001", "旧的推荐") + item("500002", "另一部旧的"), std::chrono::hours(24 * 400));
  ASSERT_TRUE(run(std::string(kToRecommendations) +
                  "wait tile.500001 5\n"
                  "wait tile.500002 5\n"
                  "advance 3\n"
                  "wait-gone tile.200045 1\n"));
  EXPECT_TRUE(server_.RequestsTo("/re").empty()) << output_;
}

TEST_F(ClientRecommendScriptTest, ACachedReplyWithoutATileIsAskedForAgain) {
  cache("var jse = jse || {};\n", std::chrono::hours(1));
  ASSERT_TRUE(run(std::string(kToRecommendations) + "wait tile.200045 10\n"));
  EXPECT_EQ(server_.RequestsTo("/re").size(), 1u) << output_;
}

}  // namespace
