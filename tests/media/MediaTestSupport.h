// Shared pieces of the media tests: a private $VEXO_HOME with the main run loop, a notification
// recorder, a scriptable film session, an engine double and the packets a demuxer reads. Bytes,
// child programs and films come from tests/support.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "engine/ITransmitLayerBase.h"
#include "support/ByteFiles.h"
#include "support/ChildProcess.h"
#include "support/FilmMaker.h"
#include "support/TempDir.h"
#include "ui/NotificationCenter.h"

struct AVFormatContext;

namespace mediatest {

// The byte, file and child-program helpers of tests/support, also under this namespace.
using testsupport::Bytes;
using testsupport::ChildProcess;
using testsupport::HaveProgram;
using testsupport::MakeFilm;
using testsupport::ProgramOutput;
using testsupport::RandomBytes;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::WriteFileBytes;

// One demuxed packet: its stream, size, timestamps, flags and the CRC-32 of its bytes.
struct PacketInfo {
  int stream;
  int size;
  int64_t pts, dts;
  int flags;
  uint32_t crc;
  bool operator==(const PacketInfo&) const = default;
};

// Every packet of an opened input, after the stream probe the player runs.
std::vector<PacketInfo> DemuxAll(AVFormatContext* ic);

// Every media notification delivered on the main thread, in order.
class NotificationLog {
 public:
  NotificationLog();
  ~NotificationLog();
  struct Entry {
    std::string name;
    ui::Value userInfo;
    bool onMain;
  };
  std::vector<Entry> Entries();
  std::vector<int> BufferingPercents();
  size_t Count(const std::string& name);
  void Clear();

 private:
  std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

// Per test: a private $VEXO_HOME (Documents, Caches), the main run loop on this thread.
class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Pumps the main loop until done() or seconds pass.
  bool PumpUntil(const std::function<bool()>& done, double seconds = 10);
  void Pump(double seconds);

  std::unique_ptr<testsupport::TempDir> m_homeDir;
  std::string m_home;
};

// A film session over bytes in memory. Readers see bytes up to `available` and from
// `m_tailStart` on (a film's tail, which the engine fetches early); each ReadFile gives at most
// the next scripted count (then `readCap`). Destruction follows the engine's
// handshake: DestroyRequest calls the sink's OnDestroy on a thread of its own.
class FakeFileSession : public IFileSessionBase {
 public:
  FakeFileSession(Bytes data, IFileSessionSink* sink);
  ~FakeFileSession();

  int Pause() override;
  int Resume() override;
  void SetBufferingPointer(uint64_t, int) override {}
  int GetBufferingPercent() override { return 0; }
  int SetFilePointer(uint64_t u64Position) override;
  int ReadFile(unsigned char* pBuffer, int nLength) override;
  int DestroyRequest(bool bDeleteFiles) override;
  void OnDestroyConfirmed() override;
  bool IsFileHeaderComplete(int& nPercent) override;
  void GetFlowRpt(uint64_t& u64Have, uint64_t& u64Uploaded, uint32_t& dwDownRate, uint32_t& dwUpRate,
                  uint32_t& dwPercent, int& n1, int& n2, int& n3, int& n4) override;
  int GetAllConnInfo(char*, int& nLength) override {
    nLength = 0;
    return 1;
  }
  bool IsMemFile() override { return false; }
  void SetMaxConnNum(int) override {}
  int64_t GetDataID() override { return 0; }
  void ChangeSourceURL(const char*) override {}
  void SetLiveSessionInfo(int, int, int, int, bool, bool) override {}

  // Waits for the OnDestroy thread.
  void JoinDestroyThread();
  // Holds every ReadFile at its start (counted in m_nHeldReads) until ReleaseReads.
  void HoldReads();
  void ReleaseReads();

  const Bytes m_data;
  IFileSessionSink* m_pSink;
  std::atomic<size_t> m_available;
  std::atomic<uint64_t> m_tailStart{UINT64_MAX};
  std::atomic<int> m_nHeaderPercent{100};
  std::atomic<bool> m_bHeaderComplete{true};
  std::atomic<int> m_nReadCap{1 << 30};
  std::atomic<int> m_nReadDelayMs{0};
  std::mutex m_mxScript;
  std::vector<int> m_readScript;  // per-call caps, used first
  std::atomic<uint64_t> m_u64Pos{0};
  std::atomic<int> m_nPause{0}, m_nResume{0}, m_nDestroyRequest{0}, m_nDestroyConfirmed{0}, m_nReads{0};
  std::atomic<int> m_nReadsInFlight{0};
  std::atomic<bool> m_bUsedAfterConfirm{false};
  std::atomic<bool> m_bLastDeleteFiles{false};
  std::vector<uint64_t> m_seeks;
  std::atomic<int> m_nPauseResult{0};
  std::atomic<int> m_nFlowPercent{0};
  std::atomic<uint64_t> m_u64Have{0};
  std::atomic<int> m_nHeldReads{0};

 private:
  std::thread m_destroyThread;
  std::mutex m_mxGate;
  std::condition_variable m_cvGate;
  bool m_bHoldReads = false;
};

// An engine double: DownloadFile hands out FakeFileSessions (or refuses), and every other
// call is recorded.
class FakeEngine : public ITransmitLayerBase {
 public:
  ~FakeEngine();
  void SetServerAddrs(const char*, const char*, const char*, const char*) override {}
  int InitInstance(const char*, unsigned short) override { return 1; }
  int ExitInstance() override {
    ++m_nExit;
    return 0;
  }
  void SetPeerIDVendor(const char*) override {}
  int GetUID(int&, int&) override { return 0; }
  int GetLocalRtmpPort() override { return 0; }
  IFileSessionBase* DownloadFile(const char* pSavePath, const char* pHash, uint64_t u64Size, IFileSessionSink* pSink,
                                 bool bMemFile, bool bLive) override;
  int DeleteFile(const char* pPath) override;
  int SetFlowStrategy(int, int) override { return 0; }
  int GetFlowStrategy(int&) override { return 0; }
  int SetFlowSavingMOD(bool) override { return 0; }
  void SetMaxFileSessionThreadNum(int) override {}
  int AsyncTranslateFileName(uint64_t u64Size, const char* pHash) override;
  int AsyncTranslateNextFileUrl(uint64_t u64Size, const char* pHash, const char* pName) override;
  int AsyncTranslateBackFileUrl(uint64_t u64Size, const char* pHash, const char* pName) override;
  void iOSNotifySet(const char* pToken, bool) override { m_strLastToken = pToken ? pToken : ""; }
  void iOSNotifyUnSet(const char*, bool) override { ++m_nUnSet; }
  int GetAllInOnePopUrl(int, bool, bool) override { return 0; }
  void clickReport2StatServer(const char*, const char*, unsigned) override {}
  void playEndReport2StatServer(const char*, unsigned, unsigned) override {}
  void playerSessionReport2StatServer(unsigned, unsigned) override {}
  void adshowReport2AppServer(int, int, int, int, const char*, int, const char*) override {}

  // Bytes the next DownloadFile's session serves (random when not given).
  Bytes m_nextFilmData;
  bool m_bRefuse = false;
  std::vector<std::string> m_downloads;  // "path|hash|size"
  std::vector<std::string> m_deleted;
  std::vector<std::string> m_queries;
  std::string m_strLastToken;
  int m_nUnSet = 0;
  int m_nExit = 0;
  std::map<std::string, std::unique_ptr<FakeFileSession>> m_sessions;  // by hash
};

// One raw HTTP request (the blank line that ends its head added) to host:port; the answer's
// status (0 when nothing came), head and body, read until the server closes. An answer that has
// not ended after kAskHttpBoundSeconds is a test failure (and what came so far is returned).
constexpr int kAskHttpBoundSeconds = 30;
struct HttpReply {
  int status = 0;
  std::string head, body;
};
HttpReply AskHttp(const std::string& host, int port, const std::string& request);

}  // namespace mediatest
