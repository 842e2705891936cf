// CStunClient: start, thread body (reserve, test, report, release) and stop of one NAT test.
#include "nat/StunClient.h"

#include <cstdio>
#include <new>
#include <system_error>

#include "nat/ResourceQuery.h"
#include "nat/Udp.h"
#include "port/PortTick.h"

// Runs one NAT test on a thread of its own. DoTestNatType prepares addresses, reservation and ids
// on the caller's thread, sets the state and alive flags, and only then starts
// fnThreadRunCallback, which reserves, tests, reports to the sink, releases and clears the flags
// last. The stop flag and the wake object are what the two threads share to end a test early.
// EndThread joins the thread, so it must finish before the object's members go away.
CStunClient::CStunClient(INatTypeBase* pSink, const NAT_TEST_SETTINGS& settings) : m_settings(settings) {
  m_pSink = pSink;
  m_dwDeviceIP = CUdp::hostNameIPv4();
}

CStunClient::~CStunClient() { EndThread(); }

void CStunClient::EndThread() {
  if (!m_thread.joinable()) return;
  m_bStop.store(true, std::memory_order_release);
  m_wake.Signal();
  m_thread.join();
}

int CStunClient::DoTestNatType(const char* pServer, uint16_t wPort, uint32_t dwLocalIP) {
  // Both flags matter: the thread goes idle first and clears its alive flag after that.
  if (IsThreadAlive() || GetTestState() != kStateIdle) return 0;
  if (m_thread.joinable()) m_thread.join();  // the last test's thread has finished
  m_dwLocalIP = dwLocalIP;
  m_dwIdAddrIP = m_dwDeviceIP ? m_dwDeviceIP : dwLocalIP;
  const uint32_t server = CUdp::resolveIPv4(pServer);
  if (!server || !wPort) return 0;
  m_dwServerIP = server;
  m_wServerPort = wPort;
  m_dwSessionTick = GetTickCount();
  if (!m_settings.wReservePort) return 0;
  m_pRes = std::make_unique<CResourceQuery>(server, m_settings.wReservePort, m_dwSessionTick, m_dwIdAddrIP,
                                            m_settings.commKey.data());
  NewSessionIds();
  m_bStop.store(false, std::memory_order_release);
  m_wake.Clear();
  // Set before the thread exists, because the thread itself resets both flags at its end. Set
  // afterwards, they could overwrite a quick finish and block every later test.
  m_nTestState.store(kStateReserving, std::memory_order_release);
  m_bThreadAlive.store(true, std::memory_order_release);
  try {
    m_thread = std::thread([this] { fnThreadRunCallback(); });
  } catch (const std::system_error&) {
    std::fprintf(stderr, "nat: cannot start the test thread\n");
    m_bThreadAlive.store(false, std::memory_order_release);
    m_nTestState.store(kStateIdle, std::memory_order_release);
    m_pRes.reset();
    return 0;
  }
  return 1;
}

void CStunClient::fnThreadRunCallback() {
  const int reserved = m_pRes ? m_pRes->subroutine(&m_bStop, m_wake.Fd()) : 0;
  m_pRes.reset();
  int result = NatType_Failed;
  if (reserved) {
    m_nTestState.store(kStateTesting, std::memory_order_release);
    result = stunNatType2();
  }
  // The sink is called on the test thread and must not call StopService from here, as the thread
  // would then join itself. The state is not yet idle, so a new DoTestNatType from the sink
  // returns 0.
  if (m_pSink) m_pSink->OnNatTypeComplete(result);
  CloseTestSockets();
  ReleaseChannel();
  m_nTestState.store(kStateIdle, std::memory_order_release);
  m_bThreadAlive.store(false, std::memory_order_release);
}

int CStunClient::StopService() {
  EndThread();
  CloseTestSockets();
  // The destructor runs EndThread again, which returns at once because the thread is already
  // joined.
  delete this;
  return 1;
}

int StartNatTestService(INatTypeBase* pSink, INatTypeSink** ppOut, const NAT_TEST_SETTINGS* pSettings) {
  if (!ppOut) return 0;
  *ppOut = nullptr;
  CStunClient* p = new (std::nothrow) CStunClient(pSink, pSettings ? *pSettings : NAT_TEST_SETTINGS{});
  if (!p) return 0;
  *ppOut = p;
  return 1;
}
