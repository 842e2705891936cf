// Shared helpers of the film-session tests: temp folders, generated films with their hash
// tables, a recording sink and a small film-session thread that drives sessions.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/core/EngineContext.h"
#include "crypto/HashText.h"
#include "crypto/SHA1Wrapper.h"
#include "engine/core/ThreadPayload.h"
#include "engine/session/FileSession.h"
#include "engine/session/FileSessionEnv.h"
#include "engine/session/HashDB2.h"
#include "port/Buffer.h"
#include "port/PortThread.h"
#include "port/PortTick.h"

namespace session_test {

using Bytes = std::vector<uint8_t>;

inline std::string MakeTempDir(const char* tag) {
  std::string tmpl = std::string("/tmp/vexo_") + tag + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return "";
  return buf.data();
}

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32_t v = rng();
    std::memcpy(b.data() + i, &v, 4);
  }
  for (; i < n; ++i) b[i] = uint8_t(rng());
  return b;
}

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes b(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  return b;
}

inline void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A film's block-hash table and the hash text of its info hash.
struct Film {
  Bytes data;
  Bytes table;
  std::string hashText;
  uint64_t size() const { return data.size(); }
  uint32_t blocks() const { return uint32_t((data.size() - 1) / CFileSession::kBlockSize + 1); }
};

// The hash text of the info hash of a block-hash table (its SHA-1).
inline std::string TableHashText(const Bytes& table) {
  CSHA1Wrapper sha;
  sha.Add(table.data(), table.size());
  sha.Finish();
  SHA1_V h;
  sha.GetHash(h);
  char text[kHashTextBufLen];
  HashToString(h, text);
  return text;
}

// A film of the given bytes, with its block-hash table and info hash.
inline Film MakeFilmFrom(Bytes data) {
  Film f;
  f.data = std::move(data);
  const size_t size = f.data.size();
  for (size_t off = 0; off < size; off += CFileSession::kBlockSize) {
    CSHA1Wrapper sha;
    sha.Add(f.data.data() + off, std::min<size_t>(CFileSession::kBlockSize, size - off));
    sha.Finish();
    SHA1_V h;
    sha.GetHash(h);
    f.table.insert(f.table.end(), h, h + 20);
  }
  f.hashText = TableHashText(f.table);
  return f;
}

inline Film MakeFilm(size_t size, uint32_t seed) { return MakeFilmFrom(RandomBytes(size, seed)); }

class RecordingSink : public IFileSessionSink {
 public:
  void OnStatusRpt(const char* p) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.push_back(p ? p : "");
  }
  void OnFileComplete() override { ++m_nComplete; }
  void OnDestroy() override { ++m_nDestroy; }
  void OnFilmMismatch() override { ++m_nMismatch; }
  std::vector<std::string> Status() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
  }
  std::atomic<int> m_nComplete{0}, m_nDestroy{0}, m_nMismatch{0};

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_status;
};

// Drives film sessions like a film-session pool thread: timers, then messages, each turn.
class TestSessionThread : public CPortThread {
 public:
  TestSessionThread() { CreateThread(); }
  ~TestSessionThread() override { quitnotify(true); }

  // The engine's start of a film: accepted, initialised and tabled on this thread.
  void Accept(CFileSession* s) {
    s->SetFileSessionMgrThread(this);
    PostThreadMsg(FSM_MSG_ACCEPT_SESSION, s->AsMsgTarget(), 0, 0);
  }
  int SessionCount() {
    ThreadLock();
    int n = int(m_sessions.size());
    ThreadUnLock();
    return n;
  }
  // Runs fn on this thread (as the peer code would run) and waits for it.
  void RunOnThread(std::function<void()> fn) {
    std::atomic<bool> done{false};
    std::function<void()> call = [&] {
      fn();
      done = true;
    };
    PostThreadMsg(kMsgRunClosure, reinterpret_cast<intptr_t>(&call), 0, 0);
    while (!done) usleep(1000);
  }
  static constexpr int32_t kMsgRunClosure = 9999;
  std::atomic<int> m_nReleased{0};

 protected:
  int run() override {
    while (!IsQuitting()) {
      ThreadLock();
      std::vector<CFileSession*> sessions = m_sessions;
      ThreadUnLock();
      for (CFileSession* s : sessions) s->RunCallBack(time(nullptr), GetTickCount64());
      ProcessThreadMsg(kAllMessages);
      ProcessSocketEventCallBack(5);
    }
    // Sessions still tabled at exit are torn down here; queued film messages give back
    // their references and payloads.
    for (CFileSession* s : m_sessions) {
      s->deinit();
      s->Release();
    }
    m_sessions.clear();
    std::vector<tagPortThreadMsg> left;
    while (GetThreadMsg(left, kAllMessages) > 0) {
      for (auto& msg : left) {
        if (msg.nMsgID == FSM_MSG_ACCEPT_SESSION || msg.nMsgID == FSM_MSG_DESTROY_SESSION ||
            msg.nMsgID == FSM_MSG_RELEASE_SESSION || msg.nMsgID == kMsgRunClosure)
          continue;
        CFileSession* film = CFileSession::FromMsgTarget(msg.pTarget);
        if (film) film->DropUnhandledMsg(msg);
        DropOwnedMsg(msg);
        if (film) film->Release();
      }
      left.clear();
    }
    return 0;
  }
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    // The session's own steps carry it in wParam.
    auto session = [&msg] { return CFileSession::FromMsgTarget(msg.wParam); };
    switch (msg.nMsgID) {
      case FSM_MSG_ACCEPT_SESSION:
        session()->init();
        ThreadLock();
        m_sessions.push_back(session());
        ThreadUnLock();
        break;
      case FSM_MSG_DESTROY_SESSION:
        ThreadLock();
        m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session()), m_sessions.end());
        ThreadUnLock();
        session()->deinit();
        PostThreadMsg(FSM_MSG_RELEASE_SESSION, msg.wParam, 0, 0);
        break;
      case FSM_MSG_RELEASE_SESSION:
        session()->Release();
        ++m_nReleased;
        break;
      case kMsgRunClosure: (*reinterpret_cast<std::function<void()>*>(msg.wParam))(); break;
      default:
        // A film's message holds a reference on its film, dropped once handled.
        if (CFileSession* film = CFileSession::FromMsgTarget(msg.pTarget)) {
          film->OnSessionThreadMsg(msg);
          DropOwnedMsg(msg);
          film->Release();
        }
        break;
    }
    return 0;
  }

 private:
  std::vector<CFileSession*> m_sessions;
};

// While it lives, files of this process cannot grow past nBytes (a stand-in for a full disk):
// writes past it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t nBytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &m_oldAction);
    getrlimit(RLIMIT_FSIZE, &m_before);
    rlimit limit = m_before;
    limit.rlim_cur = nBytes;
    m_bSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_before);
    sigaction(SIGXFSZ, &m_oldAction, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool IsSet() const { return m_bSet; }

 private:
  struct sigaction m_oldAction {};
  rlimit m_before{};
  bool m_bSet = false;
};

// Waits up to ms for cond, checking every 5 ms.
template <class F>
bool WaitFor(F cond, int ms = 5000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (cond()) return true;
    usleep(5000);
  }
  return cond();
}

// Per-test environment: a cache folder, a config folder with the hash library, settings.
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cache = MakeTempDir("cache");
    m_config = MakeTempDir("config");
    ASSERT_FALSE(m_cache.empty());
    ASSERT_TRUE(GetEngineContext().HashDb().init(m_config.c_str()));
    CFileSessionEnv::SetSettingsForTest(&m_settings);
    CFileSessionEnv::SetFreeSpaceProbeForTest([](const char*) -> uint64_t { return ~0ull; });
  }
  void TearDown() override {
    CBuffer::Destroy();  // pooled piece buffers go with the test
    CFileSessionEnv::SetSettingsForTest(nullptr);
    CFileSessionEnv::SetFreeSpaceProbeForTest(nullptr);
    GetEngineContext().HashDb().deinit();
    std::filesystem::remove_all(m_cache);
    std::filesystem::remove_all(m_config);
  }
  void ApplySettings() { CFileSessionEnv::SetSettingsForTest(&m_settings); }
  // A session set up as the engine does, not yet started.
  CFileSession* NewSession(const Film& f, const std::string& path, IFileSessionSink* sink) {
    auto* s = new CFileSession(GetEngineContext());
    s->SetMaxConnection(40);
    s->SetInfoHashByHashString(f.hashText.c_str());
    s->SetSaveFilePath(path.c_str(), f.size());
    s->SetSink(sink);
    s->SetDownloadMode(3);
    return s;
  }
  // Feeds every piece of the given film blocks, as a peer would.
  static void FeedBlocks(CFileSession* s, const Film& f, uint32_t first, uint32_t count) {
    for (uint32_t b = first; b < first + count && b < f.blocks(); ++b)
      for (uint32_t p = 0; p < s->GetNumPieces(b); ++p) {
        const uint64_t off = uint64_t(b) * CFileSession::kBlockSize + p * CFileSession::kPieceSize;
        s->OnPieceArrived(nullptr, b, p * CFileSession::kPieceSize, f.data.data() + off, s->GetPieceSize(b, p));
      }
  }
  std::string m_cache, m_config;
  FILE_SESSION_SETTINGS m_settings;
};

}  // namespace session_test
