/*
 * Queues packets for the data thread and wakes it per packet or, when deferred, through a flag
 * that FlushSignal turns into one wake-up.
 */
#include "udx/UdxBuffReciever.h"

#include "port/PortEvent.h"
#include "udx/UdxAssert.h"
#include "udx/UdxWaker.h"

void CUdxBuffReciever::Signal() {
  if (m_pDataWaker) {
    m_pDataWaker->Signal();  // a system call only while the data thread sleeps
    return;
  }
  UDX_ASSERT(m_pDataEvent);
  m_pDataEvent->SetEvent();
}

void CUdxBuffReciever::OnReadBuffArrived(CUdxBuff* buff) {
  m_readQueue.AddBuff(buff);
  // The flag is set after the packet is queued, so a FlushSignal that sees it wakes the data
  // thread with the packet already there.
  if (m_bDeferred) m_bUnsignalled.store(true, std::memory_order_release);
  else Signal();
}

void CUdxBuffReciever::OnWriteBuffArrived(CUdxBuff* buff) {
  m_writeQueue.AddBuff(buff);
  if (m_bDeferred) m_bUnsignalled.store(true, std::memory_order_release);
  else Signal();
}

int CUdxBuffReciever::GetBuff(std::vector<CUdxBuff*>& out, int n, bool read) {
  return read ? m_readQueue.GetBuff(out, n) : m_writeQueue.GetBuff(out, n);
}

void CUdxBuffReciever::Clear() {
  m_readQueue.Clear();
  m_writeQueue.Clear();
}
