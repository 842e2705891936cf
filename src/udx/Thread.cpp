#include "udx/Thread.h"

#include "port/PortSimTime.h"
#include "udx/UdxAssert.h"

CThread::~CThread() { Wait(); }

int CThread::Start() {
  // In virtual time the thread counts as busy from here, so the clock cannot move before it runs.
  m_pSim = PortSimOn() ? PortSimStartThread() : nullptr;
  const int err = pthread_create(&m_hThread, nullptr, &CThread::ThreadFunction, this);
  if (err == 0) {
    m_bStarted = true;
  } else {
    PortSimPart* p = m_pSim;
    m_pSim = nullptr;
    PortSimEnd(p);
  }
  return err;
}

int CThread::Wait(unsigned) {
  if (m_bStarted) {
    // In serial virtual time the thread that ends needs the turn to get there.
    PortSimBlockingBegin();
    pthread_join(m_hThread, nullptr);
    PortSimBlockingEnd();
    m_bStarted = false;
  }
  return 1;
}

void* CThread::ThreadFunction(void* self) {
  CThread* pThis = static_cast<CThread*>(self);
  // Written before the thread was created and not touched again until it is joined.
  PortSimPart* pSim = pThis->m_pSim;
  PortSimBind(pSim);
  try {
    pThis->Run();
  } catch (...) {
    UDX_ASSERT(false);
  }
  // Leaves virtual time before the starter may see the thread end (a join, the object's end).
  PortSimEnd(pSim);
  return nullptr;
}
