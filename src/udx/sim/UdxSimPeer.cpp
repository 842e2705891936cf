/*
 * Wires a socket, its receive queues and a small pattern-checking application to one switch
 * address. A datagram enters through OnSimDatagram into the socket; DrainDataThread then processes
 * the queued buffers, and the sink callbacks check the bytes and log events. Outgoing data starts
 * in PumpApp, and WritePasses runs the socket's sending while writePending is set. __SendUdxBuff
 * hands each datagram to the switch or to a real UDP socket.
 */
#include "udx/sim/UdxSimPeer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "port/PortTick.h"
#include "udx/UdxAssert.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxSocketUtil.h"

// Mixes the seed with the number of the 8-byte word, then picks one byte of the result: offset 10
// is word 1, byte 2, a shift by 16. No earlier byte is needed, so sender and receiver may cut the
// stream differently.
uint8_t UdxSimPatternByte(uint64_t seed, uint64_t offset) {
  uint64_t z = (offset >> 3) + seed * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<uint8_t>(z >> (8 * (offset & 7)));
}

// ---------------------------------------------------------------- CUdxSimPeer

CUdxSimPeer::CUdxSimPeer(CUdxSimSwitch* sw, const char* ip, uint16_t port)
    : m_sw(sw), m_addr(CUdxSimSwitch::MakeAddr(ip, port)) {
  m_recv.SetDataEvent(&m_dataEvent);
  sock.SetBuffReciever(&m_recv);
  sock.SetSender(this);
  sock.SetSink(this);
  sock.SetUdx(this);
  sock.InitPoint();
  sock.Reset();
  // Attached last: from here the switch can deliver, and the socket must already have its sender,
  // sink and queues.
  m_sw->Attach(m_addr, this);
}

CUdxSimPeer::~CUdxSimPeer() {
  // Detach waits for a delivery under way on another thread, so it comes before the buffers are
  // released.
  m_sw->Detach(m_addr);
  for (CUdxBuff* b : kept) b->Release();
  m_recv.Clear();
}

void CUdxSimPeer::StartConnect(const sockaddr_in& to) {
  target = to;
  connecting = true;
}

void CUdxSimPeer::QueueSend(uint64_t bytes, uint64_t seed) {
  sendTotal = bytes;
  sendOffset = 0;
  sendSeed = seed;
}

int CUdxSimPeer::Count(UdxSimEvent::Kind k, int error) const {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const UdxSimEvent& e) {
    return e.kind == k && (error < 0 || e.error == error);
  }));
}

void CUdxSimPeer::Log(UdxSimEvent::Kind k, int error) { events.push_back({k, error, GetTickCount64()}); }

void CUdxSimPeer::SetDebugStr(const char* text) {
  std::memset(debugText, 0, sizeof(debugText));
  std::strncpy(debugText, text, sizeof(debugText) - 1);
}

int CUdxSimPeer::GetLocalAddr(sockaddr& a) {
  std::memcpy(&a, &m_addr, sizeof(a));
  return 1;
}

int CUdxSimPeer::GetRemoteAddr(sockaddr& a) {
  std::memcpy(&a, sock.GetPeerAddr(), sizeof(a));
  return 1;
}

void CUdxSimPeer::SetSink(IUdxSink*) { UDX_ASSERT(false); }

// Replaces the earlier connect data; a length out of range returns 0 and leaves it as it was.
int CUdxSimPeer::PutData(const uint8_t* data, int len) {
  if (len < 0 || len > UDX_MAX_DATALEN) return 0;
  m_connectData.assign(data, data + len);
  return 1;
}

bool CUdxSimPeer::TryAcceptConnect(sockaddr*, uint8_t*, int) {
  Log(UdxSimEvent::kAccept, acceptConnects ? 1 : 0);
  return acceptConnects;
}

void CUdxSimPeer::TryAcceptEnd(sockaddr*, uint8_t*, int) { Log(UdxSimEvent::kAcceptEnd, 0); }

void CUdxSimPeer::OnRemoteEnject(sockaddr*, uint8_t*, int) { Log(UdxSimEvent::kEnject, 2); }

void CUdxSimPeer::OnConnected(sockaddr*, int error, uint8_t* data, int len) {
  Log(UdxSimEvent::kConnected, error);
  if (error == 0) {
    connectData.emplace_back(data, data + len);
    // A new connection starts a new byte stream.
    recvBytes = 0;
    // firstCorruptAt is not reset; it has a meaning only while recvCorrupt is set.
    recvCorrupt = false;
  }
}

int CUdxSimPeer::OnUdxReadEvent(CUdxBuff* buff) {
  const uint8_t* p = buff->GetDataPoint();
  const int n = buff->GetDataLen();
  for (int i = 0; i < n; ++i) {
    // recvBytes is the stream offset of the packet's first byte, so packets must come in stream
    // order. Only the first mismatch is noted: with recvBytes 1000 and i 5, firstCorruptAt is
    // 1005.
    if (p[i] != UdxSimPatternByte(recvSeed, recvBytes + static_cast<uint64_t>(i)) && !recvCorrupt) {
      recvCorrupt = true;
      firstCorruptAt = recvBytes + static_cast<uint64_t>(i);
    }
  }
  recvBytes += static_cast<uint64_t>(n);
  if (keepPackets) {
    buff->AddRef();
    kept.push_back(buff);
    return 1;
  }
  return 0;
}

void CUdxSimPeer::OnUdxWriteEvent(uint8_t*, int len) { ackedBytes += static_cast<uint64_t>(len); }

int CUdxSimPeer::OnUdxReadMsgEvent(CUdxBuff* buff) {
  messages.emplace_back(buff->GetDataPoint(), buff->GetDataPoint() + buff->GetDataLen());
  return 0;
}

void CUdxSimPeer::OnUdxWriteMsgEvent(uint8_t*, int) {}

void CUdxSimPeer::OnRemoteBroken(int error) { Log(UdxSimEvent::kBroken, error); }

void CUdxSimPeer::OnSendDataEmpty() { Log(UdxSimEvent::kDataEmpty, 0); }

// A forced failure returns before counting, so sentDatagrams holds only datagrams passed on.
// sentLog records the switch route alone, not realFd.
int CUdxSimPeer::__SendUdxBuff(sockaddr* to, uint8_t* data, int len) {
  if (failSends > 0) {
    --failSends;
    return 0;
  }
  if (realFd >= 0) {
    if (!UdxSendDatagram(realFd, to, data, len)) return 0;
    ++sentDatagrams;
    return 1;
  }
  ++sentDatagrams;
  if (recordSent) sentLog.emplace_back(data, data + len);
  m_sw->Send(m_addr, *reinterpret_cast<const sockaddr_in*>(to), data, len, GetTickCount64());
  return 1;
}

void CUdxSimPeer::PostIORequst(bool on, bool write) {
  if (on && write) writePending = true;
}

void CUdxSimPeer::OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) {
  lastRecvAt = GetTickCount64();
  sock._OnRead(reinterpret_cast<sockaddr*>(const_cast<sockaddr_in*>(&from)), const_cast<uint8_t*>(data), len);
}

int CUdxSimPeer::DrainDataThread() {
  int n = 0;
  std::vector<CUdxBuff*> v;
  for (bool read : {true, false}) {
    v.clear();
    m_recv.GetBuff(v, 500, read);
    for (CUdxBuff* b : v) {
      IMultSocket* owner = b->m_pOwner;
      CUdxSocket* pSocket = owner ? owner->GetUdxSocket() : nullptr;
      UDX_ASSERT(pSocket);
      // The buffer's owner says which socket processes it. Release follows, and a packet the sink
      // keeps survives through the reference OnUdxReadEvent took.
      pSocket->ProcessBuff(b, read);
      b->Release();
      ++n;
    }
  }
  return n;
}

int CUdxSimPeer::PumpApp() {
  int n = 0;
  uint8_t chunk[UDX_MAX_DATALEN * 4];
  while (sendOffset < sendTotal && sock.IsConnected() && !sock.IsFullBuffs()) {
    const int len = static_cast<int>(std::min<uint64_t>(sizeof(chunk), sendTotal - sendOffset));
    for (int i = 0; i < len; ++i) chunk[i] = UdxSimPatternByte(sendSeed, sendOffset + static_cast<uint64_t>(i));
    if (!sock.SendBuff(chunk, len, UDX_DATA)) break;
    // The offset moves only after SendBuff accepts the chunk, so a refused chunk is built again
    // with the same bytes on the next call.
    sendOffset += static_cast<uint64_t>(len);
    ++n;
  }
  return n;
}

// Sends until a pass reports 0, which clears writePending. The guard bounds the loop; if it runs
// out, the flag stays set and the next call goes on.
int CUdxSimPeer::WritePasses() {
  int total = 0;
  for (int guard = 0; writePending && guard < 100000; ++guard) {
    const int n = sock.SendBuffs();
    if (n == 0) writePending = false;
    total += n;
  }
  return total;
}

void CUdxSimPeer::ConnectRound() {
  if (!connecting) return;
  // The connect thread drops a pending link once it is connected, refused or timed out.
  if (sock.IsConnected() || sock.GetState() != CUdxSocket::UDX_INIT || sock.IsTimeOut()) {
    connecting = false;
    return;
  }
  if (!sock.TryConnect(&target)) connecting = false;
}
