// Hand-over from the socket thread to the data thread: a queue of packets to deliver, a queue of
// packets acknowledged, and the data event that wakes the data thread.
#pragma once

#include <atomic>
#include <vector>

#include "udx/FifoArray.h"

class CPortEvent;
class CUdxBuff;
class CUdxWaker;

class CUdxBuffReciever {
 public:
  CUdxBuffReciever() = default;
  void SetDataEvent(CPortEvent* ev) { m_pDataEvent = ev; }
  // The data thread's waker, signalled instead of an event when set.
  void SetDataWaker(CUdxWaker* waker) { m_pDataWaker = waker; }
  // Deferred: arrivals only mark the queue, and the socket thread wakes the data thread once per
  // batch of datagrams with FlushSignal, rather than once per packet.
  void SetDeferredSignal(bool on) { m_bDeferred = on; }
  void FlushSignal() {
    if (m_bUnsignalled.exchange(false, std::memory_order_acq_rel)) Signal();
  }

  void OnReadBuffArrived(CUdxBuff* buff);   // takes its own reference
  void OnWriteBuffArrived(CUdxBuff* buff);  // takes its own reference
  // Up to n packets of one queue (read true: deliveries), each with its reference.
  int GetBuff(std::vector<CUdxBuff*>& out, int n, bool read);
  int GetCount(bool read) const { return read ? m_readQueue.GetCount() : m_writeQueue.GetCount(); }
  void Clear();

 private:
  void Signal();

  CFifoArray m_readQueue{true};
  CFifoArray m_writeQueue{true};
  CPortEvent* m_pDataEvent = nullptr;
  CUdxWaker* m_pDataWaker = nullptr;
  bool m_bDeferred = false;
  std::atomic<bool> m_bUnsignalled{false};
};
