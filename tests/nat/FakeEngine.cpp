// CFakeEngine: a work thread driving the NAT test manager the way the engine's does.
#include "nat/FakeEngine.h"

#include <chrono>

#include "nat/StunClientMgr.h"

// Drives the NAT test manager from one work thread: the turn function ticks it, and callers on
// other threads reach it through Call. The turn function is set before CreateThread, so the thread
// finds it from its first turn. Message handling adopts the result and wakes the threads waiting
// for it.
CFakeEngine::CFakeEngine(std::string strStunHost, uint16_t wStunPort)
    : CPortLoopThread(10, false), m_strStunHost(std::move(strStunHost)), m_wStunPort(wStunPort) {
  m_fnTurn = [] { CStunClientMgr::Tick(0); };
  CreateThread();
}

CFakeEngine::~CFakeEngine() { quitnotify(true); }

void CFakeEngine::GetStunServer(std::string& strHost, uint16_t& wPort) {
  strHost = m_strStunHost;
  wPort = m_wStunPort;
}

// The address is stored before the check starts, since the manager can read it back through
// GetExternalIP.
int CFakeEngine::ReportPublicAddress(uint32_t dwPublicIP, uint32_t dwLocalIP) {
  int type = 0;
  Call([&] {
    m_dwExternalIP.store(dwPublicIP);
    type = CStunClientMgr::StartStunCheck(dwPublicIP, 0, dwLocalIP);
    m_nNatType.store(type);
  });
  return type;
}

bool CFakeEngine::TestRunning() {
  bool running = false;
  Call([&] { running = CStunClientMgr::Current() != nullptr; });
  return running;
}

// Copies the messages handled so far even when the wait times out and false is returned.
bool CFakeEngine::WaitMessages(size_t n, int realMs, std::vector<NatMessage>* pOut) {
  std::unique_lock<std::mutex> g(m_mu);
  const bool ok = m_cv.wait_for(g, std::chrono::milliseconds(realMs), [&] { return m_vecMessages.size() >= n; });
  if (pOut) *pOut = m_vecMessages;
  return ok;
}

std::vector<CFakeEngine::NatMessage> CFakeEngine::Messages() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_vecMessages;
}

// Ends a test still running once the loop is over, while still on the work thread.
int CFakeEngine::run() {
  const int r = CPortLoopThread::run();
  CStunClientMgr::EndTest();
  return r;
}

int CFakeEngine::OnThreadMsg(tagPortThreadMsg& msg) {
  const int r = CPortLoopThread::OnThreadMsg(msg);
  if (r < 0 || msg.nMsgID != CStunClientMgr::kMsgNatTestOver) return r;
  // Whether the message names the running test is asked before EndTest below ends that test.
  NatMessage m{msg.wParam, msg.lParam, CStunClientMgr::IsCurrentTest(msg.wParam)};
  if (m.bCurrent) {
    if (msg.lParam != 0 && msg.lParam != m_nNatType.load()) m_nNatType.store(static_cast<int>(msg.lParam));
    CStunClientMgr::EndTest();
  }
  // Recorded last, so a waiter that sees the message also sees the adopted type and the ended
  // test.
  std::lock_guard<std::mutex> g(m_mu);
  m_vecMessages.push_back(m);
  m_cv.notify_all();
  return r;
}
