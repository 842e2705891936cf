// Non-blocking socket wrapper and listening-socket builders.
#include "port/PortSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "port/PortLog.h"
#include "port/PortThread.h"

namespace {

// Each object wraps one IPv4 descriptor and binds its life to the calling thread: Create and
// Attach finish by registering it with CPortThread, while Close and Detach unregister it before it
// is closed or handed on. Connect, AsyncSelect and Attach only set flags, which the thread's
// readiness pass reads to choose a callback. The static builders return bare descriptors with no
// object behind them, so a listener gets callbacks only after Attach.
std::atomic<bool> g_bSocketStartedUp{false};

// Fills an IPv4 address from a dotted text (any address when null); false when the
// text is not a dotted IPv4 address.
bool MakeAddr(sockaddr_in& sa, unsigned short nPort, const char* lpszIP) {
  std::memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_port = htons(nPort);
  if (!lpszIP) {
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  // inet_pton gives 0 for malformed text, so only 1 counts as success. Host names fail here too,
  // which is how Connect knows to ask the resolver.
  return inet_pton(AF_INET, lpszIP, &sa.sin_addr) == 1;
}

// Shared by the two listener builders; nType SOCK_STREAM also listens. Both write the same lines,
// which name the TCP socket for the UDP one too: they are the system's own texts.
int CreateListenSocket(const sockaddr* pAddr, int nType) {
  if (!pAddr) {
    port::Logf(port::kLogInfo, "tcp socket bind: error\n");
    return -1;
  }
  const int fd = socket(AF_INET, nType, 0);
  if (fd < 0) {
    port::Logf(port::kLogInfo, "Create tcp listen socket failed\n");
    return -1;
  }
  const int on = 1;
  // Must come before bind, which is when the option is consulted; without it a restarted listener
  // can be refused its port while old connections linger in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    port::Logf(port::kLogInfo, "tcp socket setsockopt reuse addr error...\n");
    close(fd);
    return -1;
  }
  // The length is fixed, so pAddr must point to a full sockaddr_in.
  if (bind(fd, pAddr, sizeof(sockaddr_in)) != 0) {
    port::Logf(port::kLogInfo, "tcp socket bind: error\n");
    close(fd);
    return -1;
  }
  // O_NONBLOCK as the only status flag.
  if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    port::Logf(port::kLogInfo, "tcp socket nonblocking set failed\n");
    close(fd);
    return -1;
  }
  if (nType == SOCK_STREAM && listen(fd, 5) != 0) {
    port::Logf(port::kLogInfo, "tcp socket listen: error\n");
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CPortSocket::CPortSocket() : m_hSocket(-1), m_bOnSend(false), m_bConnecting(false), m_bListener(false) {}

CPortSocket::~CPortSocket() { Close(); }

int CPortSocket::OnAccept(int nErrorCode) { return nErrorCode; }
int CPortSocket::OnClose(int nErrorCode) { return nErrorCode; }
int CPortSocket::OnConnect(int nErrorCode) { return nErrorCode; }
int CPortSocket::OnReceive(int nErrorCode) { return nErrorCode; }
int CPortSocket::OnSend(int nErrorCode) { return nErrorCode; }

int CPortSocket::setnonblock(int fd, bool bOn) {
  // Reads the current flags first so that only O_NONBLOCK changes and the other status flags
  // survive.
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, bOn ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0 ? 0 : -1;
}

int CPortSocket::SetSigPipeDisable(int fd, bool bOn) {
#ifdef SO_NOSIGPIPE
  const int v = bOn ? 1 : 0;
  return setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &v, sizeof(v));
#else
  (void)fd;
  (void)bOn;
  return 0;
#endif
}

int CPortSocket::CreateTcpListenSocket(const sockaddr* pAddr) { return CreateListenSocket(pAddr, SOCK_STREAM); }

int CPortSocket::CreateUdpListenSocket(const sockaddr* pAddr, int /*nUnused*/) {
  return CreateListenSocket(pAddr, SOCK_DGRAM);
}

void CPortSocket::start_up() { g_bSocketStartedUp.store(true); }
void CPortSocket::clean_up() { g_bSocketStartedUp.store(false); }
bool CPortSocket::IsStartedUp() { return g_bSocketStartedUp.load(); }

int CPortSocket::Create(unsigned short nPort, int nType, const char* lpszIP) {
  // Runs before any check, so a failed Create still drops the previous descriptor and leaves the
  // object without one.
  Close();
  sockaddr_in sa;
  if (!MakeAddr(sa, nPort, lpszIP)) return -1;
  const int fd = socket(AF_INET, nType, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
    // close() may overwrite errno; saving it lets the caller see why bind failed, for example
    // EADDRINUSE.
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  setnonblock(fd, true);
  SetSigPipeDisable(fd, true);
  m_hSocket = fd;
  // A socket made on a thread that is not a CPortThread is simply never served.
  CPortThread::AddSocketCallBack(fd, this);
  return 0;
}

int CPortSocket::Bind(unsigned short nPort, const char* lpszIP) {
  sockaddr_in sa;
  if (!MakeAddr(sa, nPort, lpszIP)) {
    // A text that does not parse leaves errno untouched, so it is set here to keep a stale value
    // from being read as the cause.
    errno = EINVAL;
    return -1;
  }
  return bind(m_hSocket, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
}

int CPortSocket::Attach(int fd, bool bListener) {
  // Also clears the three flags, so bListener has to be stored after this call. A negative fd
  // still costs the object its old descriptor.
  Close();
  if (fd < 0) return -1;
  m_hSocket = fd;
  setnonblock(fd, true);
  SetSigPipeDisable(fd, true);
  m_bListener = bListener;
  CPortThread::AddSocketCallBack(fd, this);
  return 0;
}

int CPortSocket::Detach() {
  const int fd = m_hSocket;
  if (fd >= 0) CPortThread::DelSocketCallBack(fd, this);
  m_hSocket = -1;
  // The flags describe the descriptor just given up, not the next one.
  m_bOnSend = m_bConnecting = m_bListener = false;
  return fd;
}

int CPortSocket::Close() {
  if (m_hSocket >= 0) {
    // Unregister first: once closed, the number can be reused at once by another socket, and a
    // leftover registration would point at this object. A repeated Close finds -1 and does
    // nothing.
    CPortThread::DelSocketCallBack(m_hSocket, this);
    close(m_hSocket);
    m_hSocket = -1;
    m_bOnSend = m_bConnecting = m_bListener = false;
  }
  return -1;
}

int CPortSocket::Accept(sockaddr* pAddr, socklen_t* pLen) {
  sockaddr_in scratch;
  socklen_t nScratch = sizeof(scratch);
  // If either pointer is null both are replaced, so a caller passing only an address gets nothing
  // written to it.
  if (!pAddr || !pLen) {
    pAddr = reinterpret_cast<sockaddr*>(&scratch);
    pLen = &nScratch;
  }
  return accept(m_hSocket, pAddr, pLen);
}

int CPortSocket::Connect(const char* lpszHost, unsigned short nPort) {
  sockaddr_in sa;
  // Null is tested first because MakeAddr would accept it as "any address".
  if (!lpszHost || !MakeAddr(sa, nPort, lpszHost)) {
    // Not a dotted address: ask the resolver for the first IPv4 address.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (!lpszHost || getaddrinfo(lpszHost, nullptr, &hints, &res) != 0 || !res) {
      if (res) freeaddrinfo(res);
      errno = EHOSTUNREACH;
      return -1;
    }
    // The AF_INET hint guarantees a sockaddr_in here. No service was given to the resolver, so the
    // port is filled in afterwards.
    std::memcpy(&sa, res->ai_addr, sizeof(sa));
    sa.sin_port = htons(nPort);
    freeaddrinfo(res);
  }
  return Connect(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
}

int CPortSocket::Connect(const sockaddr* pAddr, socklen_t nLen) {
  // Raised before the call and kept whatever connect returns, so the outcome is left to the
  // readiness pass.
  m_bConnecting = true;
  return connect(m_hSocket, pAddr, nLen);
}

ssize_t CPortSocket::Receive(void* pBuf, size_t nLen, int nFlags) { return recv(m_hSocket, pBuf, nLen, nFlags); }

ssize_t CPortSocket::Send(const void* pBuf, size_t nLen, int nFlags) {
  if (m_hSocket < 0) return 0;
  return send(m_hSocket, pBuf, nLen, nFlags | MSG_NOSIGNAL);
}

int CPortSocket::SetSockOpt(int nLevel, int nName, const void* pValue, socklen_t nLen) {
  return setsockopt(m_hSocket, nLevel, nName, pValue, nLen);
}

int CPortSocket::GetPeerName(sockaddr* pAddr, socklen_t* pLen) {
  // getpeername cuts the address to the given length. Since a smaller value is raised, the buffer
  // must hold 16 bytes even when the caller passes less.
  if (pLen && *pLen < 16) *pLen = 16;
  return getpeername(m_hSocket, pAddr, pLen);
}

unsigned short CPortSocket::GetLocalPort() {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  // After Create with port 0 this is how to learn the port the system chose.
  if (m_hSocket < 0 || getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

int CPortSocket::AsyncSelect(long lEvents) {
  // Only this bit counts: 2 or 3 arms OnSend, while 1 or 4 disarms it.
  m_bOnSend = (lEvents & 2) != 0;
  return 1;
}
