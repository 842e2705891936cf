/*
 * Keeps one link per peer address in a map keyed by Addr2Int64 and guarded by m_lock. The map owns
 * one reference to each filed link, and lookups add another that the caller must release. Filing
 * and unfiling keep the stream control's registrations in step and bump the generation, which
 * tells the holder of a snapshot to renew it.
 */
#include "udx/AddressMap.h"

#include "udx/MultSocket.h"
#include "udx/StreamControl.h"
#include "udx/UdxPacket.h"

CAddressMap::CAddressMap(ICreator* creator, CStreamControl* control) : m_pControl(control) {
  m_lock.EnableLock(true);
  m_pool.SetCreator(creator);
}

CAddressMap::~CAddressMap() {
  // The map's references are given back before the pool the links came from is cleared.
  CloseAll();
  m_pool.Clear();
}

CMultSocket* CAddressMap::Push(const sockaddr_in& addr, bool* created) {
  const uint64_t key = Addr2Int64(&addr);
  // Held from the lookup to the insertion, so two threads pushing the same address end up with one
  // link.
  CAutoPortFlexLock_PTR guard(&m_lock);
  auto it = m_map.find(key);
  if (it != m_map.end()) {
    if (created) *created = false;
    it->second.link->AddRef();
    return it->second.link;
  }
  // The pool hands the object out with the map's reference.
  CMultSocket* link = static_cast<CMultSocket*>(m_pool.GetNewRef());
  link->SetAddr(addr);
  m_map.emplace(key, AddrNode{addr, link});
  if (m_pControl) m_pControl->Register(key, link);
  m_u64Gen.fetch_add(1, std::memory_order_acq_rel);
  if (created) *created = true;
  link->AddRef();
  return link;
}

CMultSocket* CAddressMap::GetSocket(const sockaddr_in& addr) {
  CAutoPortFlexLock_PTR guard(&m_lock);
  auto it = m_map.find(Addr2Int64(&addr));
  if (it == m_map.end()) return nullptr;
  it->second.link->AddRef();
  return it->second.link;
}

void CAddressMap::Snapshot(std::vector<CMultSocket*>& out) {
  CAutoPortFlexLock_PTR guard(&m_lock);
  out.reserve(out.size() + m_map.size());
  for (auto& kv : m_map) {
    kv.second.link->AddRef();
    out.push_back(kv.second.link);
  }
}

void CAddressMap::RemoveUnused(int maxTicks, std::vector<CMultSocket*>& out) {
  CAutoPortFlexLock_PTR guard(&m_lock);
  for (auto it = m_map.begin(); it != m_map.end();) {
    CMultSocket* l = it->second.link;
    if (!l->IsConnected() && (l->GetNotConnectedTicks() > maxTicks || l->IsUnproven())) {
      if (m_pControl) m_pControl->Unregister(it->first);
      out.push_back(l);
      it = m_map.erase(it);
      m_u64Gen.fetch_add(1, std::memory_order_acq_rel);
    } else {
      ++it;
    }
  }
}

void CAddressMap::CloseAll() {
  // Emptying the map under the lock and closing from a private copy keeps Close and Release
  // outside m_lock, so a link calling back into this map cannot disturb the walk.
  std::map<uint64_t, AddrNode> old;
  {
    CAutoPortFlexLock_PTR guard(&m_lock);
    old.swap(m_map);
    m_u64Gen.fetch_add(1, std::memory_order_acq_rel);
  }
  for (auto& kv : old) {
    if (m_pControl) m_pControl->Unregister(kv.first);
    kv.second.link->Close();
    kv.second.link->Release();
  }
}

int CAddressMap::GetCount() {
  CAutoPortFlexLock_PTR guard(&m_lock);
  return static_cast<int>(m_map.size());
}
