// Test doubles of the application's sinks: an ITransmitLayerSink that answers the version
// question and records the query answers, and a film sink that waits for completion.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/IFileSessionSink.h"
#include "engine/ITransmitLayerSink.h"

// Stands in for the application: callbacks that carry a name or an address append one line of text
// to events through Add, the others do nothing or decline. Add and Events take the same lock, so a
// test may read while callbacks still append.
class CTestTransmitSink : public ITransmitLayerSink {
 public:
  // GetAppVersion reads client and version without the lock, so a test that wants other values
  // sets them before it starts the engine.
  std::string client = "IOS.iphone";
  std::string version = "2.1.3";
  std::mutex lock;
  std::vector<std::string> events;

  void GetAppVersion(char* p, char* v) override {
    // strncpy pads with zeros up to the full count, so p needs room for 55 bytes and v for 59; a
    // text that fills its count would get no terminator.
    std::strncpy(p, client.c_str(), 55);
    std::strncpy(v, version.c_str(), 59);
  }
  void OnP2PSysReady(int) override {}
  bool GetProxyInfo(char*, char*, unsigned short&, char*, char*) override { return false; }
  void log_status(const char*) override {}
  void OnTranslateFileName(const char* h, const char* u, unsigned, unsigned, unsigned, const char* n) override {
    Add(std::string("name ") + h + " " + u + " " + n);
  }
  void OnTranslateNextFileUrl(const char* h, const char* u, unsigned, unsigned, unsigned, const char*) override {
    Add(std::string("next ") + h + " " + u);
  }
  void OnTranslateBackFileUrl(const char* h, const char* u, unsigned, unsigned, unsigned, const char*) override {
    Add(std::string("back ") + h + " " + u);
  }
  void* OnCreateLiveSession(const char*, IFileSessionBase*) override { return nullptr; }
  bool GetKeepAliveInfo(bool&, bool&, bool&, bool&, bool&, int&, int&, int&, int&, int&, int&, int&, int&) override {
    return false;
  }
  bool OnPopSysMsg(const char*, const char*, const char*, unsigned, unsigned, unsigned, unsigned short, unsigned short,
                   bool b) override {
    return b;
  }
  void OnAllInOnePopUrl(const char* u, int, int, int) override { Add(std::string("pop ") + u); }

  // Returns a copy, so the caller can walk it without holding the lock.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }

 private:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
  }
};

// Records completion and wakes the test when the film is whole.
class CWaitingFilmSink final : public IFileSessionSink {
 public:
  void OnStatusRpt(const char*) override {}
  void OnFileComplete() override {
    std::lock_guard<std::mutex> g(m_mu);
    // Set under the mutex, so a waiter cannot miss the wake-up between testing the flag and going
    // to sleep.
    m_bComplete = true;
    m_cv.notify_all();
  }
  void OnDestroy() override {}
  bool WaitComplete(int seconds) { return WaitCompleteMs(seconds * 1000); }
  // Returns at once if the film completed before the call, and false on timeout. The flag is never
  // cleared, so use a new sink for each film.
  bool WaitCompleteMs(int ms) {
    std::unique_lock<std::mutex> g(m_mu);
    return m_cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_bComplete; });
  }

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_bComplete = false;
};
