/*
 * Keeps pending links in a map by key, one reference per entry, and moves them on in rounds. A
 * round works on a referenced copy of the map, so the links' own methods run without m_lock and
 * may call back into the manager from other threads' paths without waiting on the round. A settled
 * link leaves the map first and is then told the outcome; Stop cancels whatever is still there.
 */
#include "udx/NewConnectMgr.h"

#include "port/PortTick.h"
#include "udx/MultSocket.h"

CNewConnectMgr::CNewConnectMgr() { m_lock.EnableLock(true); }

CNewConnectMgr::~CNewConnectMgr() { Stop(); }

bool CNewConnectMgr::AddNewConnect(CNewConnect* link, uint64_t key) {
  {
    CAutoPortFlexLock_PTR guard(&m_lock);
    // Tested before AddRef, so a refused link keeps its count unchanged.
    if (m_map.count(key)) return false;
    link->AddRef();
    m_map.emplace(key, link);
  }
  Wake();
  return true;
}

CNewConnect* CNewConnectMgr::GetConnect(uint64_t key) {
  CAutoPortFlexLock_PTR guard(&m_lock);
  auto it = m_map.find(key);
  if (it == m_map.end()) return nullptr;
  // Taken under the lock: once it is free, a round may erase the entry and drop the map's
  // reference.
  it->second->AddRef();
  return it->second;
}

bool CNewConnectMgr::FileWhilePending(uint64_t key, CNewConnect* link, const std::function<void()>& file) {
  CAutoPortFlexLock_PTR guard(&m_lock);
  auto it = m_map.find(key);
  if (it == m_map.end() || it->second != link) return false;
  file();
  return true;
}

void CNewConnectMgr::Wake() {
  // Set before the signal, so a waiter that wakes finds its condition true.
  m_bWoken.store(true, std::memory_order_release);
  m_waker.Signal();
}

int CNewConnectMgr::GetCount() {
  CAutoPortFlexLock_PTR guard(&m_lock);
  return static_cast<int>(m_map.size());
}

int CNewConnectMgr::Round() {
  std::vector<std::pair<uint64_t, CNewConnect*>> links;
  {
    CAutoPortFlexLock_PTR guard(&m_lock);
    for (auto& kv : m_map) {
      kv.second->AddRef();
      links.emplace_back(kv.first, kv.second);
    }
  }
  if (links.empty()) return 0;
  const uint32_t now = GetTickCount();
  int work = 0;
  // 1. Requests: a new link asks at once, then every 200 ms until it settles.
  for (auto& kv : links) {
    CNewConnect* l = kv.second;
    if (l->IsConnected()) continue;
    // Unsigned subtraction survives a tick wrap: last try 0xFFFFFFF0 and now 0xB8 give 200, so the
    // link asks again.
    if (l->m_bTried && now - l->m_dwLastTry < kRetryMs) continue;
    l->m_bTried = true;
    l->m_dwLastTry = now;
    l->CheckConnect();
    ++work;
  }
  // 2. Links that are up open the streams that waited for them.
  for (auto& kv : links)
    if (kv.second->IsConnected()) {
      kv.second->MoreConnect();
      ++work;
    }
  // 3. Settled links leave; one that never came up takes its waiting streams with it. Streams
  // filed after step 2 (FileWhilePending) open here: once the link is off the map none is filed.
  for (auto& kv : links) {
    CNewConnect* l = kv.second;
    if (!l->IsCanDrop()) continue;
    bool mine = false;
    {
      CAutoPortFlexLock_PTR guard(&m_lock);
      auto it = m_map.find(kv.first);
      // The entry may be gone or belong to another link by now; only the one who takes it out
      // gives up the map's reference.
      if (it != m_map.end() && it->second == l) {
        m_map.erase(it);
        mine = true;
      }
    }
    if (!mine) continue;
    if (l->IsConnected()) l->MoreConnect();
    else l->ConnectCanceled();
    l->Release();
    ++work;
  }
  for (auto& kv : links) kv.second->Release();
  return work;
}

void CNewConnectMgr::Start() {
  if (!m_bStopped.exchange(false)) return;
  m_thread.StartEx(this, &CNewConnectMgr::Checking);
}

void CNewConnectMgr::Checking() {
  // Backdated by a full round, so the first pass runs one at once.
  uint32_t last = GetTickCount() - kRoundMs;
  while (!m_bStopped.load(std::memory_order_acquire)) {
    const uint32_t now = GetTickCount();
    // The flag is cleared before the round, so a Wake during it brings another.
    if (m_bWoken.exchange(false, std::memory_order_acq_rel) || now - last >= static_cast<uint32_t>(kRoundMs)) {
      last = now;
      Round();
    }
    const uint32_t since = GetTickCount() - last;
    // With 50 ms gone since the last round, 151 remain.
    int wait = since >= static_cast<uint32_t>(kRoundMs) ? 0 : kRoundMs - static_cast<int>(since);
    // No pending link: a round would find nothing; AddNewConnect wakes the thread.
    if (wait > 0 && GetCount() == 0) wait = -1;
    if (wait != 0)
      m_waker.Wait(wait, -1, [&] {
        return m_bStopped.load(std::memory_order_acquire) || m_bWoken.load(std::memory_order_acquire);
      });
  }
}

void CNewConnectMgr::Stop() {
  const bool wasRunning = !m_bStopped.exchange(true);
  if (wasRunning) {
    m_waker.Signal();
    m_thread.Wait();
  }
  // The thread has ended by here; swapping the map out lets the cancellations run without the
  // lock.
  std::map<uint64_t, CNewConnect*> old;
  {
    CAutoPortFlexLock_PTR guard(&m_lock);
    old.swap(m_map);
  }
  for (auto& kv : old) {
    kv.second->ConnectCanceled();
    kv.second->Release();
  }
}
