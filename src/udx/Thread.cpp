#include "udx/Thread.h"

#include "udx/UdxAssert.h"

CThread::~CThread() { Wait(); }

int CThread::Start() {
  const int err = pthread_create(&m_hThread, nullptr, &CThread::ThreadFunction, this);
  if (err == 0) m_bStarted = true;
  return err;
}

int CThread::Wait(unsigned) {
  if (m_bStarted) {
    pthread_join(m_hThread, nullptr);
    m_bStarted = false;
  }
  return 1;
}

void* CThread::ThreadFunction(void* self) {
  try {
    static_cast<CThread*>(self)->Run();
  } catch (...) {
    UDX_ASSERT(false);
  }
  return nullptr;
}
