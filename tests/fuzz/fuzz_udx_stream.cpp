// Fuzz target for the stream layer: a manager (without threads) accepts a link from one peer
// whose handshake opens a first stream, then takes a series of the peer's datagrams: data packets
// numbered in order (their bodies, stream sub-header first, come from the input: stream data,
// messages, open, opened and closed commands for any identifier), messages, raw datagrams, clock
// jumps, and actions of the application (open, send, close, destroy, keep packets).
//
// Input: byte 0 = mode (bit 0 the peer enciphers, bit 1 the application keeps received packets,
// bit 2 it closes streams from its callbacks); byte 1 = the first stream's identifier (low 8 bits);
// then records [op: u8][length: u8][bytes], op & 7: 0 raw datagram, 1 data body, 2 message body,
// 3 clock jump of length * 10 ms, 4 application action (first byte picks it), 5 data body resent
// with the previous sequence number.
#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/ZrIdea.h"
#include "port/PortTick.h"
#include "udx/IRowUdp.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxPacket.h"
#include "udx/ZrUdxMgr.h"

namespace {

std::atomic<uint64_t> g_now{1000000};
uint64_t FuzzClock() { return g_now.load(); }

class NullOut : public IRowUdp {
 public:
  int __SendUdxBuff(sockaddr*, uint8_t* d, int len) override { return d && len > 0 ? 1 : 0; }
  void PostIORequst(bool, bool) override {}
  void SetRead(bool) override {}
};

class App : public IZrUdxMgrSink, public IZrUdxConnectSink {
 public:
  IZrUdxConnectSink* OnAcceptConnect(IZrUdxConnect* c, bool, sockaddr*, char* data, int& len) override {
    streams.push_back(c);
    if (len > 0) data[0] ^= 1;  // the sink may rewrite what it leaves
    return this;
  }
  int OnUdxConnect(int, IUdxPacket* p) override { return Keep(p); }
  int OnUdxReceive(IUdxPacket* p) override {
    if (closeInCallbacks && !streams.empty() && p->GetPacketLen() == 7) streams.back()->UdxClose();
    return Keep(p);
  }
  int OnUdxReceiveMsg(IUdxPacket* p) override { return Keep(p); }
  void OnUdxSend(int) override {}
  void OnUdxClose(int) override {}

  int Keep(IUdxPacket* p) {
    if (!keep || p == nullptr) return 0;
    // Read it all, as an application would.
    volatile uint8_t sum = 0;
    for (int i = 0; i < p->GetPacketLen(); ++i) sum = sum + p->GetPacketPoint()[i];
    kept.push_back(p);
    return 1;
  }

  std::vector<IZrUdxConnect*> streams;
  std::vector<IUdxPacket*> kept;
  bool keep = false;
  bool closeInCallbacks = false;
};

class Peer {
 public:
  Peer(CZrUdxMgr* mgr, bool encipher) : m_mgr(mgr), m_encipher(encipher) {
    m_from.sin_family = AF_INET;
    m_from.sin_port = htons(4000);
    m_from.sin_addr.s_addr = htonl(0x7F000002);
  }
  void Send(std::vector<uint8_t> d) {
    if (d.size() >= UDX_HEAD_LEN) UdxWriteCheckSum(d.data());
    if (m_encipher && d.size() > 2) CZrIdea::Idea_Encrypto_UseHeadKey(d.data(), static_cast<int>(d.size()), 2);
    m_mgr->OnUdpReceive(reinterpret_cast<const char*>(d.data()), static_cast<int>(d.size()), false, 0,
                        reinterpret_cast<const sockaddr*>(&m_from));
  }
  void Packet(int type, uint32_t seq, const uint8_t* body, size_t n) {
    std::vector<uint8_t> d(UDX_HEAD_LEN + n, 0);
    UdxWr32(d.data() + 2, static_cast<uint32_t>(g_now.load()));
    UdxWr32(d.data() + 6, seq);
    UdxWr16(d.data() + 10, UdxMakeCtrl(type, type == UDX_MSG ? 0 : static_cast<int>(d.size())));
    if (n) std::memcpy(d.data() + UDX_HEAD_LEN, body, n);
    Send(std::move(d));
  }
  uint32_t nextSeq = 0, nextMsg = 0;

 private:
  CZrUdxMgr* m_mgr;
  bool m_encipher;
  sockaddr_in m_from{};
};

void Settle(CZrUdxMgr* mgr) {
  for (int i = 0; i < 64; ++i)
    if (mgr->SocketTurn() + mgr->DataTurn() + mgr->ConnectTurn() == 0) break;
}

void Act(CZrUdxMgr* mgr, App& app, const uint8_t* b, size_t n) {
  const uint8_t what = n ? b[0] : 0;
  IZrUdxConnect* s = app.streams.empty() ? nullptr : app.streams[what % app.streams.size()];
  char payload[3000];
  std::memset(payload, 0x5A, sizeof(payload));
  switch ((what >> 4) % 6) {
    case 0: {  // open a stream to the peer (on the link that is up, or a new one)
      IZrUdxConnect* c = mgr->CreateConnect(&app, (what & 1) != 0);
      if (c->UdxConnect("127.0.0.2", 4000, payload, static_cast<int>(n % 64))) app.streams.push_back(c);
      else c->UdxDestroy();
      break;
    }
    case 1:
      if (s) s->SendBuff(payload, static_cast<int>(n * 97 % sizeof(payload)));
      break;
    case 2:
      if (s) s->SendMsg(payload, static_cast<int>(n * 13 % 1300));
      break;
    case 3:
      if (s) s->UdxClose();
      break;
    case 4:
      if (s) {
        s->UdxDestroy();
        app.streams.erase(app.streams.begin() + static_cast<long>(what % app.streams.size()));
      }
      break;
    case 5:
      mgr->AddUdxPacketPool(app.kept);
      app.kept.clear();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  g_now.store(1000000);
  PortTickSetSourceForTest(&FuzzClock);
  GlobalAddRef();
  NullOut out;
  App app;
  app.keep = (data[0] & 2) != 0;
  app.closeInCallbacks = (data[0] & 4) != 0;
  CZrUdxMgr* mgr = static_cast<CZrUdxMgr*>(CreateUdxObject(&app));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(3000);
  local.sin_addr.s_addr = htonl(0x7F000001);
  mgr->AttachManual(&out, local);
  Peer peer(mgr, (data[0] & 1) != 0);

  // The peer's handshake, opening the first stream.
  uint8_t req[UDX_CONNECT_MIN + 4];
  const uint8_t cd[4] = {static_cast<uint8_t>(data[1] << 4), static_cast<uint8_t>(data[1] >> 4 | 0x10), 'h', 'i'};
  UdxBuildConnect(req, UDX_CONNECT_REQUEST, 999000, data[0] & 1, 128, 0, cd, 4);
  peer.Send(std::vector<uint8_t>(req, req + sizeof(req)));
  Settle(mgr);

  size_t pos = 2;
  int records = 0;
  uint32_t lastSeq = 0;
  while (pos + 2 <= size && records < 2048) {
    const uint8_t op = data[pos];
    const size_t len = std::min<size_t>(data[pos + 1], size - pos - 2);
    const uint8_t* body = data + pos + 2;
    pos += 2 + len;
    ++records;
    switch (op & 7) {
      case 0: peer.Send(std::vector<uint8_t>(body, body + len)); break;
      case 1:
        lastSeq = peer.nextSeq++;
        peer.Packet(UDX_DATA, lastSeq, body, len);
        break;
      case 2: peer.Packet(UDX_MSG, peer.nextMsg++, body, len); break;
      case 3: g_now.fetch_add(len * 10); break;
      case 4: Act(mgr, app, body, len); break;
      case 5: peer.Packet(UDX_DATA, lastSeq, body, len); break;
      default: break;
    }
    Settle(mgr);
  }
  for (IZrUdxConnect* c : app.streams) c->UdxDestroy();
  mgr->AddUdxPacketPool(app.kept);
  mgr->Destroy(false);
  GlobalRelease();
  PortTickSetSourceForTest(nullptr);
  return 0;
}
