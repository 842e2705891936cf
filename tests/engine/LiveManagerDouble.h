// A live manager for engine tests: every operation does what a manager without channels does
// (nothing, null, false, 0); a test overrides the operations it watches.
#pragma once

#include "engine/ILiveManager.h"

class CLiveManagerDouble : public ILiveManager {
 public:
  virtual ~CLiveManagerDouble() = default;
  int init(unsigned short&, bool, uint32_t) override { return 1; }
  void deinit() override {}
  void RunCallBack(long, uint64_t) override {}
  IFileSessionBase* StartLiveSession(const char*, const char*, long long, IFileSessionSink*) override {
    return nullptr;
  }
  CLiveSession* FindLiveSession(const char*) override { return nullptr; }
  bool PostLiveSessionMessage(CLiveSession*, unsigned, long, long) override { return false; }
  bool OnAcceptLiveConn(int, const char*, int, IZrUdxConnect*, bool) override { return false; }
  int OnAnnounceFromUdpTracker(stZRS_UDP_PACKET*) override { return 0; }
  void OnAnnounceFromTcpTracker(const char*, const char*, int) override {}
  bool GetLiveSessionMinRTTAndConn(int&, int&, int&, int&) override { return false; }
  int GetListenPort() override { return 0; }
};
