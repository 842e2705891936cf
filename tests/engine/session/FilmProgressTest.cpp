// Progress file: the image's records, every refusal, version 1, the serialiser's bounds,
// and a film resumed after its process was killed mid-download.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "engine/core/EngineContext.h"
#include "crypto/ZrIdea.h"
#include "engine/session/FileSessionTestUtil.h"
#include "engine/session/FilmProgress.h"
#include "engine/session/MyFileDataIO.h"
#include "port/Buffer.h"

namespace session_test {
namespace {

TEST(FilmProgressTest, RunsOfCompleteBlocks) {
  auto* s = new CFileSession(GetEngineContext());
  s->SetInfoHashByHashString("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
  s->SetSaveFilePath("/cache/film.mkv", 1ull << 30);
  s->SetFileSize(1ull << 30, false);
  for (uint32_t b = 0; b < 21; ++b)
    if (b != 10) s->SetBlockAndPieceState(b, CFileSession::kBlockComplete);
  CMyFileDataIO io(8192);
  ASSERT_TRUE(s->SerializeProgress(io));
  CMyFileDataIO in(io.GetDataBuf(), io.GetDataSize());
  CFilmProgress::Image image;
  ASSERT_EQ(CFilmProgress::Parse(in, "/cache/film.mkv", s->GetInfoHash(), 1ull << 30, s->GetNumBlocks(), image),
            CFilmProgress::kOk);
  ASSERT_EQ(image.records.size(), 2u);
  EXPECT_EQ(image.records[0].offset, 0u);
  EXPECT_EQ(image.records[0].length, 2621440u);
  EXPECT_EQ(image.records[1].offset, 2883584u);
  EXPECT_EQ(image.records[1].length, 2621440u);
  EXPECT_EQ(image.records[1].bad, 0);
  s->Release();

  // A short complete last block counts with its real size.
  auto* t = new CFileSession(GetEngineContext());
  t->SetInfoHashByHashString("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
  t->SetSaveFilePath("/cache/b.mp4", 262144 + 100);
  t->SetFileSize(262144 + 100, false);
  t->SetBlockAndPieceState(1, CFileSession::kBlockComplete);
  CMyFileDataIO io2(8192);
  t->SerializeProgress(io2);
  CMyFileDataIO in2(io2.GetDataBuf(), io2.GetDataSize());
  ASSERT_EQ(CFilmProgress::Parse(in2, "/cache/b.mp4", t->GetInfoHash(), 262244, 2, image), CFilmProgress::kOk);
  ASSERT_EQ(image.records.size(), 1u);
  EXPECT_EQ(image.records[0].offset, 262144u);
  EXPECT_EQ(image.records[0].length, 100u);
  t->Release();
}

// Builds an image, then checks each refusal in the order the loader runs them.
TEST(FilmProgressTest, RefusalsInOrder) {
  CFilmProgress::Image image;
  image.strSavePath = "/c/f.asf";
  for (int i = 0; i < 20; ++i) image.infoHash[i] = uint8_t(i + 1);
  image.u64FileSize = 10 * 262144;
  image.u64IndexOffset = 9 * 262144 + 5;
  image.records.push_back({0, 3 * 262144, 0});
  image.records.push_back({5 * 262144, 262144, 1});
  CMyFileDataIO io(16);  // grows as needed
  CFilmProgress::Build(image, io);
  const Bytes good(io.GetDataBuf(), io.GetDataBuf() + io.GetDataSize());
  ASSERT_EQ(good.size(), 49u + image.strSavePath.size() + 1 + 18 + 32);

  auto parse = [&](const Bytes& b, const std::string& path, const uint8_t* hash, uint64_t size, uint32_t blocks) {
    CMyFileDataIO in(b.data(), b.size());
    CFilmProgress::Image out;
    return CFilmProgress::Parse(in, path, hash, size, blocks, out);
  };
  const uint8_t* h = image.infoHash;
  EXPECT_EQ(parse(good, "/c/f.asf", h, 10 * 262144, 10), CFilmProgress::kOk);
  // Every single changed byte is refused (the trailer covers all of it).
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    bad[i] ^= 0x20;
    EXPECT_NE(parse(bad, "/c/f.asf", h, 10 * 262144, 10), CFilmProgress::kOk) << "byte " << i;
  }
  EXPECT_EQ(parse(Bytes(good.begin(), good.begin() + 39), "/c/f.asf", h, 10 * 262144, 10), CFilmProgress::kBadMagic);
  EXPECT_EQ(parse(good, "/c/g.asf", h, 10 * 262144, 10), CFilmProgress::kOtherPath);
  uint8_t other[20] = {};
  EXPECT_EQ(parse(good, "/c/f.asf", other, 10 * 262144, 10), CFilmProgress::kOtherHash);
  EXPECT_EQ(parse(good, "/c/f.asf", h, 11 * 262144, 11), CFilmProgress::kOtherSize);
  EXPECT_EQ(parse(good, "/c/f.asf", h, 10 * 262144, 1), CFilmProgress::kTooManyRecords);

  // A valid trailer over a record lying outside the film, and over a wrong version.
  auto reseal = [](Bytes b) {
    CFilmProgress::MakeTrailer(b.data(), uint32_t(b.size() - 32), b.data() + b.size() - 32);
    return b;
  };
  Bytes outside = good;
  const size_t rec0 = 49 + image.strSavePath.size() + 1;
  outside[rec0 + 3] = 0x7F;  // offset far past the size
  EXPECT_EQ(parse(reseal(outside), "/c/f.asf", h, 10 * 262144, 10), CFilmProgress::kRecordOutside);
  Bytes version = good;
  version[3] = 3;
  EXPECT_EQ(parse(reseal(version), "/c/f.asf", h, 10 * 262144, 10), CFilmProgress::kBadVersion);
}

TEST(FilmProgressTest, VersionOneLoads) {
  // Version 1: 32-bit size and index offset, then k skipped words, then the records.
  CMyFileDataIO io(64);
  io.Write("ZDL", 3);
  io << int32_t(1) << std::string("/c/v1.rm");
  uint8_t hash[20];
  for (int i = 0; i < 20; ++i) hash[i] = uint8_t(200 - i);
  io.Write(hash, 20);
  io << uint32_t(3 * 262144) << uint32_t(2 * 262144 + 7) << uint32_t(2) << uint32_t(11) << uint32_t(12);
  io << uint32_t(1);
  PARTIAL_BLOCK pb;
  pb.offset = 262144;
  pb.length = 2 * 262144;
  io << pb;
  uint8_t trailer[32];
  CFilmProgress::MakeTrailer(io.GetDataBuf(), io.GetDataSize(), trailer);
  io.Write(trailer, 32);
  CMyFileDataIO in(io.GetDataBuf(), io.GetDataSize());
  CFilmProgress::Image out;
  ASSERT_EQ(CFilmProgress::Parse(in, "/c/v1.rm", hash, 3 * 262144, 3, out), CFilmProgress::kOk);
  EXPECT_EQ(out.nVersion, 1);
  EXPECT_EQ(out.u64IndexOffset, 2u * 262144 + 7);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].offset, 262144u);
}

// The section naming the blocks taken from HTTP sources without a list: the bytes before it are
// those of an image without it (a reader that knows no section reads the same records, and
// takes the trailer from the end), it reads back, and a section that does not fit the film is
// passed over, the image's records kept.
TEST(FilmProgressTest, TheHttpSourceSectionIsPassedOverWhereItDoesNotFit) {
  CFilmProgress::Image image;
  image.strSavePath = "/c/h.mp4";
  for (int i = 0; i < 20; ++i) image.infoHash[i] = uint8_t(3 * i + 1);
  image.u64FileSize = 10 * 262144 + 5;
  image.u64IndexOffset = 77;
  PARTIAL_BLOCK rec;
  rec.offset = 0;
  rec.length = 4 * 262144;
  image.records.push_back(rec);
  rec.offset = 6 * 262144;
  rec.length = 2 * 262144;
  rec.bad = 1;
  image.records.push_back(rec);
  CMyFileDataIO plain(8192);
  CFilmProgress::Build(image, plain);
  const uint32_t front = plain.GetDataSize() - CFilmProgress::kTrailerLen;
  auto withRuns = [&](const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    CFilmProgress::Image i = image;
    for (const auto& [offset, length] : runs) {
      PARTIAL_BLOCK r;
      r.offset = offset;
      r.length = length;
      i.httpRuns.push_back(r);
    }
    CMyFileDataIO io(8192);
    CFilmProgress::Build(i, io);
    return Bytes(io.GetDataBuf(), io.GetDataBuf() + io.GetDataSize());
  };
  const Bytes named = withRuns({{262144, 2 * 262144}, {6 * 262144, 262144}});
  ASSERT_EQ(named.size(), front + 4 + 4 + 2 * 8 + CFilmProgress::kTrailerLen);
  EXPECT_TRUE(std::equal(plain.GetDataBuf(), plain.GetDataBuf() + front, named.begin()));
  EXPECT_TRUE(std::equal(named.begin() + front, named.begin() + front + 4, "HSRC"));
  {
    CMyFileDataIO in(named.data(), named.size());
    CFilmProgress::Image out;
    ASSERT_EQ(CFilmProgress::Parse(in, "/c/h.mp4", image.infoHash, image.u64FileSize, 11, out), CFilmProgress::kOk);
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(out.records[1].bad, 1);
    ASSERT_EQ(out.httpRuns.size(), 2u);
    EXPECT_EQ(out.httpRuns[0].offset, 262144u);
    EXPECT_EQ(out.httpRuns[0].length, 2u * 262144);
    EXPECT_EQ(out.httpRuns[1].offset, 6u * 262144);
  }
  // An image without the section (an older build's) names no run.
  {
    CMyFileDataIO in(plain.GetDataBuf(), plain.GetDataSize());
    CFilmProgress::Image out;
    ASSERT_EQ(CFilmProgress::Parse(in, "/c/h.mp4", image.infoHash, image.u64FileSize, 11, out), CFilmProgress::kOk);
    EXPECT_EQ(out.records.size(), 2u);
    EXPECT_TRUE(out.httpRuns.empty());
  }
  // Sections that do not fit, each sealed with a trailer that matches.
  auto seal = [&](const Bytes& section) {
    Bytes b(plain.GetDataBuf(), plain.GetDataBuf() + front);
    b.insert(b.end(), section.begin(), section.end());
    uint8_t trailer[CFilmProgress::kTrailerLen];
    CFilmProgress::MakeTrailer(b.data(), uint32_t(b.size()), trailer);
    b.insert(b.end(), trailer, trailer + sizeof trailer);
    return b;
  };
  auto le = [](std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words)
      for (int k = 0; k < 4; ++k) b.push_back(uint8_t(w >> (8 * k)));
    return b;
  };
  auto tagged = [&](std::initializer_list<uint32_t> words) {
    Bytes b{'H', 'S', 'R', 'C'};
    const Bytes rest = le(words);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  const struct {
    const char* name;
    Bytes section;
  } unfit[] = {
      {"another tag", Bytes{'H', 'S', 'R', 'X', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0}},
      {"the tag alone", Bytes{'H', 'S', 'R', 'C'}},
      {"a count past the film's blocks", tagged({12, 0, 262144})},
      {"a count past the section's bytes", tagged({2, 0, 262144})},
      {"a run outside the film", tagged({1, 11 * 262144, 262144})},
      {"a run not on a block's start", tagged({1, 262144 + 4096, 262144})},
      {"a good run then a bad one", tagged({2, 0, 262144, 5, 262144})},
      {"a few stray bytes", Bytes{1, 2, 3}},
  };
  for (const auto& u : unfit) {
    SCOPED_TRACE(u.name);
    const Bytes b = seal(u.section);
    CMyFileDataIO in(b.data(), b.size());
    CFilmProgress::Image out;
    ASSERT_EQ(CFilmProgress::Parse(in, "/c/h.mp4", image.infoHash, image.u64FileSize, 11, out), CFilmProgress::kOk);
    EXPECT_EQ(out.records.size(), 2u);
    EXPECT_TRUE(out.httpRuns.empty());
  }
}

TEST(FilmProgressTest, SerialiserBounds) {
  const uint8_t bytes[] = {5, 0, 'a', 'b', 'c', 'd', 0, 1, 2, 3, 4, 5, 6, 7, 8};
  CMyFileDataIO in(bytes, sizeof bytes);
  std::string s;
  in >> s;
  EXPECT_EQ(s, "abcd");
  uint64_t v64 = 99;
  in >> v64;
  EXPECT_EQ(v64, 0x0807060504030201ull);
  uint32_t v32 = 99;
  in >> v32;  // nothing left: 0, no advance
  EXPECT_EQ(v32, 0u);
  PARTIAL_BLOCK pb;
  in >> pb;
  EXPECT_EQ(pb.offset, 0xFFFFFFFFu);
  EXPECT_EQ(pb.bad, 1);
  // A string whose length runs past the data, or without its zero byte, reads empty.
  const uint8_t bad1[] = {9, 0, 'a', 'b', 0};
  const uint8_t bad2[] = {3, 0, 'a', 'b', 'c'};
  for (auto* b : {bad1, bad2}) {
    CMyFileDataIO x(b, 5);
    std::string t = "x";
    x >> t;
    EXPECT_EQ(t, "");
  }
  // Loading: a missing file falls back to ".sav"; an empty one gives an empty loader.
  const std::string dir = MakeTempDir("dataio");
  WriteAll(dir + "/p.zrrec.sav", Bytes{1, 2, 3});
  CMyFileDataIO fromSav((dir + "/p.zrrec").c_str());
  EXPECT_EQ(fromSav.GetDataSize(), 3u);
  WriteAll(dir + "/e", Bytes{});
  CMyFileDataIO empty((dir + "/e").c_str());
  EXPECT_EQ(empty.GetDataBuf(), nullptr);
  std::filesystem::remove_all(dir);
}

class FilmResumeTest : public SessionFixture {
 protected:
  void TearDown() override {
    CBuffer::Destroy();
    SessionFixture::TearDown();
  }
};

TEST_F(FilmResumeTest, KilledMidDownloadResumesFromProgressFile) {
  const Film f = MakeFilm(12 * 262144 + 777, 21);
  ASSERT_TRUE(GetEngineContext().HashDb().saveHash2Block(f.hashText.c_str(), f.table.data(), f.table.size()));
  const std::string path = m_cache + "/" + f.hashText + ".mp4";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child downloads five blocks, tells the parent, and waits to be killed.
    GetEngineContext().HashDb().deinit();
    GetEngineContext().HashDb().init(m_config.c_str());
    auto* s = NewSession(f, path, nullptr);
    s->init();
    FeedBlocks(s, f, 0, 5);
    // The progress file is rewritten with the five blocks on disk. A routine save names only
    // blocks whose writes have finished, which on a slow machine may not yet include the last
    // one; a forced save (as a pause does) waits for the writes.
    s->SavePieces(true);
    // Some pieces of block 6 that never complete.
    for (uint32_t p = 0; p < 10; ++p)
      s->OnPieceArrived(nullptr, 6, p * 4096, f.data.data() + 6 * 262144 + p * 4096, 4096);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  RecordingSink sink;
  auto* s = NewSession(f, path, &sink);
  s->init();
  ASSERT_EQ(s->GetState(), CFileSession::kStateRunning);
  bool bad = false;
  for (uint32_t b = 0; b < f.blocks(); ++b)
    EXPECT_EQ(s->GetBlockState(b, bad), b < 5 ? CFileSession::kBlockComplete : CFileSession::kBlockMissing) << b;
  // What it resumed from is the film's own bytes.
  for (uint32_t b = 0; b < 5; ++b) EXPECT_TRUE(s->IsBlockComplete(b)) << b;
  // The rest arrives; the film finishes and its progress file goes.
  FeedBlocks(s, f, 5, f.blocks() - 5);
  EXPECT_TRUE(s->IsFinish());
  s->DoFinishFileSession();
  EXPECT_EQ(sink.m_nComplete, 1);
  EXPECT_FALSE(std::filesystem::exists(path + ".zrrec"));
  s->DestroyFileSession(false);
  s->deinit();
  s->Release();
  EXPECT_EQ(ReadAll(path), f.data);
  // Reopened: complete at once, nothing fetched again.
  RecordingSink sink2;
  auto* again = NewSession(f, path, &sink2);
  again->init();
  EXPECT_EQ(again->GetState(), CFileSession::kStateCompleteAtOpen);
  EXPECT_EQ(sink2.m_nComplete, 1);
  again->deinit();
  again->Release();
}

// A fetch cut short in its first second keeps what it verified: the first block stored is in the
// progress file at once (later ones on the progress file's own pace).
TEST_F(FilmResumeTest, TheFirstStoredBlockIsInTheProgressFileAtOnce) {
  const Film f = MakeFilm(30 * 262144, 12);
  ASSERT_TRUE(GetEngineContext().HashDb().saveHash2Block(f.hashText.c_str(), f.table.data(), f.table.size()));
  const std::string path = m_cache + "/" + f.hashText + ".mp4";
  {
    auto* s = NewSession(f, path, nullptr);
    s->init();
    FeedBlocks(s, f, 0, 1);
    // The film's flow passes; the block's write finishes on the writer's thread meanwhile.
    for (int i = 0; i < 500 && !std::filesystem::exists(path + ".zrrec"); ++i) {
      s->UpdateFlow();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(path + ".zrrec"));
    // The process is killed here: what counts is that progress file, not the one the session
    // writes as it ends.
    const Bytes early = ReadAll(path + ".zrrec");
    s->deinit();
    s->Release();
    WriteAll(path + ".zrrec", early);
  }
  auto* s = NewSession(f, path, nullptr);
  s->init();
  bool bad = false;
  EXPECT_EQ(s->GetBlockState(0, bad), CFileSession::kBlockComplete);
  EXPECT_EQ(s->GetBlocksLeft(), f.blocks() - 1);
  s->deinit();
  s->Release();
}

TEST_F(FilmResumeTest, DamagedProgressFileStartsOver) {
  const Film f = MakeFilm(4 * 262144, 8);
  ASSERT_TRUE(GetEngineContext().HashDb().saveHash2Block(f.hashText.c_str(), f.table.data(), f.table.size()));
  const std::string path = m_cache + "/" + f.hashText + ".mkv";
  {
    auto* s = NewSession(f, path, nullptr);
    s->init();
    FeedBlocks(s, f, 0, 2);
    s->SavePieces(true);
    s->deinit();
    s->Release();
  }
  Bytes rec = ReadAll(path + ".zrrec");
  ASSERT_GT(rec.size(), 40u);
  rec[20] ^= 0x01;
  WriteAll(path + ".zrrec", rec);
  auto* s = NewSession(f, path, nullptr);
  s->init();
  EXPECT_EQ(s->GetState(), CFileSession::kStateRunning);
  EXPECT_EQ(s->GetBlocksLeft(), 4u);
  // Renaming the data file invalidates the progress file too (the stored path differs).
  s->deinit();
  s->Release();
  std::filesystem::remove(path + ".zrrec");
}

}  // namespace
}  // namespace session_test
