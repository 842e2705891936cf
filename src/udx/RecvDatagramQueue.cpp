#include "udx/RecvDatagramQueue.h"

#include <cstring>

#include "udx/UdxAssert.h"
#include "udx/UdxBuff.h"

CRecvDatagramQueue::~CRecvDatagramQueue() { Clear(); }

void CRecvDatagramQueue::AddBatch(const In* in, int count) {
  if (in == nullptr || count <= 0) return;
  std::lock_guard<std::mutex> guard(m_lock);
  for (int i = 0; i < count; ++i) {
    const In& d = in[i];
    Entry e{d.buff, *d.from, 0, d.len};
    if (d.buff == nullptr) {
      UDX_ASSERT(d.data != nullptr && d.len > 0 && d.len <= kInlineMax);
      // The arena holds at most the queue's inline datagrams: far below 4 GiB.
      e.off = static_cast<uint32_t>(m_bytes.size());
      m_bytes.insert(m_bytes.end(), d.data, d.data + d.len);
    }
    m_entries.push_back(e);
  }
}

void CRecvDatagramQueue::Refill() {
  m_taken.clear();
  m_takenBytes.clear();
  m_nPos = 0;
  std::lock_guard<std::mutex> guard(m_lock);
  // The emptied vectors go back to the producers, so both sides keep their capacity.
  m_taken.swap(m_entries);
  m_takenBytes.swap(m_bytes);
}

void CRecvDatagramQueue::Clear() {
  std::vector<Entry> queued;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    queued.swap(m_entries);
    m_bytes.clear();
  }
  for (size_t i = m_nPos; i < m_taken.size(); ++i)
    if (m_taken[i].buff) m_taken[i].buff->Release();
  m_taken.clear();
  m_takenBytes.clear();
  m_nPos = 0;
  for (const Entry& e : queued)
    if (e.buff) e.buff->Release();
}
