#include "live/rtmp/RtmpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "live/ILiveChannelRegistry.h"
#include "live/rtmp/RtmpSerClient.h"
#include "port/PortThread.h"

CRtmpServer::CRtmpServer(ILiveChannelRegistry* pRegistry) : m_pRegistry(pRegistry), m_pThread(nullptr) {}

CRtmpServer::~CRtmpServer() { Reset(); }

int CRtmpServer::StartListen(uint16_t nPort) {
  Reset();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, kListenAddress, &sa.sin_addr);
  sa.sin_port = htons(nPort);
  int fd = CreateTcpListenSocket(reinterpret_cast<const sockaddr*>(&sa));
  if (fd < 0 && nPort != 0) {
    sa.sin_port = 0;
    fd = CreateTcpListenSocket(reinterpret_cast<const sockaddr*>(&sa));
  }
  if (fd < 0) return 0;
  // Players that connect together (a page of players, a load test) are not left to retry
  // their SYNs for seconds behind a queue of five.
  listen(fd, kListenBacklog);
  Attach(fd, true);
  m_pThread = CPortThread::GetCurrentPortThread();
  return 1;
}

void CRtmpServer::StopListen() { Reset(); }

void CRtmpServer::Reset() {
  Close();
  while (!m_vecServed.empty()) {
    CRtmpSerClient* c = m_vecServed.back();
    m_vecServed.pop_back();
    c->Close();
    c->Release();
  }
  for (CRtmpSerClient* c : m_vecToDelete) c->Release();
  m_vecToDelete.clear();
}

bool CRtmpServer::IsServerThread() const { return CPortThread::GetCurrentPortThread() == m_pThread; }

int CRtmpServer::OnAccept(int) {
  const int fd = Accept(nullptr, nullptr);
  if (fd < 0) return 0;
  // Small command answers go out at once instead of waiting for the player's
  // acknowledgements.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto* c = new CRtmpSerClient(this);
  c->Attach(fd, false);
  m_vecServed.push_back(c);
  return 0;
}

void CRtmpServer::RunCallBack(uint32_t, uint32_t) {
  if (!m_vecServed.empty()) {
    // A send may close a connection and take it off the list: hold them for the pass.
    std::vector<CRtmpSerClient*> pass = m_vecServed;
    for (CRtmpSerClient* c : pass) c->AddRef();
    for (CRtmpSerClient* c : pass) {
      if (std::find(m_vecServed.begin(), m_vecServed.end(), c) != m_vecServed.end()) c->OnSend(0);
    }
    for (CRtmpSerClient* c : pass) c->Release();
  }
  std::vector<CRtmpSerClient*> doomed;
  doomed.swap(m_vecToDelete);
  for (CRtmpSerClient* c : doomed) c->Release();
}

int CRtmpServer::RemoveRtmpSerClient(CRtmpSerClient* pClient) {
  auto it = std::find(m_vecServed.begin(), m_vecServed.end(), pClient);
  if (it == m_vecServed.end()) return 0;
  m_vecServed.erase(it);
  return 1;
}

void CRtmpServer::DestroyRtmpSerClient(CRtmpSerClient* pClient) {
  if (RemoveRtmpSerClient(pClient)) m_vecToDelete.push_back(pClient);
}

ILivePlayerChannel* CRtmpServer::FindLiveSession(const std::string& name) {
  return m_pRegistry ? m_pRegistry->FindLiveSession(name) : nullptr;
}

ILivePlayerChannel* CRtmpServer::CreateLiveSession(const std::string& name) {
  return m_pRegistry ? m_pRegistry->CreateLiveSession(name) : nullptr;
}
