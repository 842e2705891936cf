// CFakeEngine: the engine's side of the NAT test as the work thread will wire it: a work
// thread that ticks the manager every turn, adopts the type of a current message 2204 and ends
// the test, and the engine state the manager reads (NAT type, public address, bind, server).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nat/NatTestHost.h"
#include "port/PortLoopThread.h"

class CFakeEngine : public CPortLoopThread, public INatTestHost {
 public:
  struct NatMessage {
    intptr_t wParam = 0;
    intptr_t lParam = 0;
    bool bCurrent = false;  // named the running test when it was handled
  };

  CFakeEngine(std::string strStunHost, uint16_t wStunPort);
  ~CFakeEngine() override;

  // On the work thread, as the engine does when the tracker reports a public address: the
  // external address becomes dwPublicIP and the NAT type the manager's answer, returned here.
  int ReportPublicAddress(uint32_t dwPublicIP, uint32_t dwLocalIP);
  // Waits (real time) until n messages 2204 were handled; a copy of them.
  bool WaitMessages(size_t n, int realMs, std::vector<NatMessage>* pOut = nullptr);
  std::vector<NatMessage> Messages();
  // Whether a test is running (a manager exists), asked on the work thread.
  bool TestRunning();

  std::atomic<int> m_nNatType{0};
  std::atomic<uint32_t> m_dwExternalIP{0};
  std::atomic<bool> m_bBindAddr{false};

  int GetNatType() override { return m_nNatType.load(); }
  uint32_t GetExternalIP() override { return m_dwExternalIP.load(); }
  bool HasBindAddr() override { return m_bBindAddr.load(); }
  void GetStunServer(std::string& strHost, uint16_t& wPort) override;
  CPortThread* GetWorkThread() override { return this; }

 protected:
  int run() override;
  int OnThreadMsg(tagPortThreadMsg& msg) override;

 private:
  std::string m_strStunHost;
  uint16_t m_wStunPort;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<NatMessage> m_vecMessages;
};
