// Non-blocking BSD socket whose readiness becomes virtual callbacks, served by the
// CPortThread on which it was created or attached; plus listening-socket builders.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

class CPortThread;

// An IPv4 socket address from a host-order address and port.
inline sockaddr_in PortMakeAddr(uint32_t hostOrderIp, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(hostOrderIp);
  a.sin_port = htons(port);
  return a;
}

// Every operation on a socket, Close() and destruction included, runs on the thread
// that owns it (the CPortThread on which Create or Attach was called); a socket made on
// a thread that is not a CPortThread is never served. Callbacks run during the owner's
// ProcessSocketEventCallBack; a callback may close or delete other sockets of the same
// thread, but an object must outlive its own callback (hold a CAutoRefBase_PTR).
//
// Callbacks (each takes an error code and returns an int; the base returns its argument):
//  - OnAccept(0): a listening socket has a connection waiting (never OnReceive).
//  - OnConnect(0): a connect finished; OnConnect(1): it failed. Exactly one per Connect.
//  - OnSend(0): the socket became writable. One-shot: re-arm with
//    EnableOnSendCallBack(true) or AsyncSelect(2) while data remains to be sent.
//  - OnReceive(0): data (or end of stream, or an error) can be read. A TCP socket that
//    is neither connected nor connecting polls as hung up, so call Connect right after
//    Create (in the same callback or turn) rather than turns later.
//  - OnClose: never called by this class; a subclass calls it itself when a receive
//    returns 0 or fails with an error other than EAGAIN/EWOULDBLOCK.
// Broken pipes raise no signal: Send() always passes MSG_NOSIGNAL.
class CPortSocket {
 public:
  CPortSocket();
  virtual ~CPortSocket();  // Close()
  CPortSocket(const CPortSocket&) = delete;
  CPortSocket& operator=(const CPortSocket&) = delete;

  virtual int OnAccept(int nErrorCode);
  virtual int OnClose(int nErrorCode);
  virtual int OnConnect(int nErrorCode);
  virtual int OnReceive(int nErrorCode);
  virtual int OnSend(int nErrorCode);

  // Closes any descriptor, makes an IPv4 socket of nType (SOCK_STREAM or SOCK_DGRAM)
  // bound to the dotted address lpszIP (any address when null) and nPort (0: the system
  // chooses), non-blocking, registered with the calling thread. 0, or -1 on failure.
  int Create(unsigned short nPort = 0, int nType = SOCK_STREAM, const char* lpszIP = nullptr);
  // Binds the descriptor; the bind result (-1 for an unparsable address).
  int Bind(unsigned short nPort, const char* lpszIP);
  // Closes any descriptor and adopts fd (an accepted descriptor, a listener from
  // CreateTcpListenSocket, or one detached on another thread): non-blocking, listener
  // flag as given, registered with the calling thread. 0, or -1 for a negative fd.
  int Attach(int fd, bool bListener = false);
  // Unregisters from the calling thread and gives up the descriptor without closing it.
  int Detach();
  // Unregisters and closes the descriptor; always -1.
  int Close();

  // accept(); a null address or length uses a 16-byte scratch address. New fd or -1.
  int Accept(sockaddr* pAddr, socklen_t* pLen);
  // Starts a non-blocking connect to a dotted address or a host name (first IPv4
  // address of the resolver). Returns connect()'s result: -1 with errno EINPROGRESS is
  // the normal case; completion arrives as OnConnect. -1 with errno EHOSTUNREACH when
  // the name does not resolve (no connect is started then).
  int Connect(const char* lpszHost, unsigned short nPort);
  int Connect(const sockaddr* pAddr, socklen_t nLen);

  ssize_t Receive(void* pBuf, size_t nLen, int nFlags = 0);
  // send() with MSG_NOSIGNAL; 0 when there is no descriptor.
  ssize_t Send(const void* pBuf, size_t nLen, int nFlags = 0);

  int SetSockOpt(int nLevel, int nName, const void* pValue, socklen_t nLen);
  // getpeername(), raising a length below 16 to 16 first.
  int GetPeerName(sockaddr* pAddr, socklen_t* pLen);
  // Bound local port in host order; 0 when unknown.
  unsigned short GetLocalPort();

  void EnableOnSendCallBack(bool bEnable) { m_bOnSend = bEnable; }
  // Bit 1 (value 2) of lEvents arms the one-shot OnSend; otherwise it is disarmed. 1.
  int AsyncSelect(long lEvents);

  int GetSocket() const { return m_hSocket; }
  bool IsListener() const { return m_bListener; }
  bool IsConnecting() const { return m_bConnecting; }

  // Descriptor flag helpers. setnonblock: 0 or -1.
  static int setnonblock(int fd, bool bOn);
  // Sets SO_NOSIGPIPE where the system has it; elsewhere (Linux) a no-op returning 0,
  // since Send() passes MSG_NOSIGNAL instead.
  static int SetSigPipeDisable(int fd, bool bOn);
  // New non-blocking IPv4 TCP listener (SO_REUSEADDR, backlog 5) bound to pAddr (a
  // sockaddr_in), or -1 after one line on standard error.
  static int CreateTcpListenSocket(const sockaddr* pAddr);
  // The same for a non-blocking IPv4 UDP socket; the second argument is not used.
  static int CreateUdpListenSocket(const sockaddr* pAddr, int nUnused);

  // Engine start-up and exit mark the socket layer started and stopped.
  static void start_up();
  static void clean_up();
  static bool IsStartedUp();

 protected:
  friend class CPortThread;  // the readiness pass reads and clears the flags

  int m_hSocket;
  bool m_bOnSend;      // wants one OnSend when writable
  bool m_bConnecting;  // a non-blocking connect is in progress
  bool m_bListener;    // readiness means a connection is waiting
};
