// Fuzz target for the transport's datagram path: bytes become a series of datagrams handed to a
// protocol engine (fresh, connected as acceptor or initiator, or enciphering) through _OnRead,
// with simulated time moving between them and timer ticks and sending passes in between.
//
// Input: byte 0 = mode (bits 0-1 starting state, bit 2 recompute each checksum so bodies are
// explored, bit 3 encipher as version 1); then records of [advance ms: u8][length: u16 LE][bytes].
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/ZrIdea.h"
#include "port/PortEvent.h"
#include "udx/IMultSocket.h"
#include "udx/UdxBuffReciever.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxSocket.h"
#include "udx/sim/UdxSimClock.h"

namespace {

// One object plays the sender, sink and owner that the engine talks to, so a datagram can go
// through sock with no network. Outgoing packets are dropped: __SendUdxBuff reports 1 for a
// non-empty one and 0 otherwise.
class FuzzLink : public IMultSocket, public IUdxSink, public IUdxConnectData, public IRowUdp {
 public:
  FuzzLink() {
    m_recv.SetDataEvent(&m_event);
    sock.SetBuffReciever(&m_recv);
    sock.SetSender(this);
    sock.SetSink(this);
    sock.SetUdx(this);
    sock.InitPoint();
    sock.Reset();
  }
  // The body runs before the members are destroyed. m_event is declared after m_recv and so goes
  // first, which is why m_recv is cleared here, while its event still exists.
  ~FuzzLink() override { m_recv.Clear(); }

  // Takes up to 100000 buffers from the receiver per pass, first with read true, then with false,
  // and hands them to the owner's ProcessBuff. The list is emptied between passes, so a released
  // buffer is not touched again. Release also runs for a buffer without an owner.
  void Drain() {
    std::vector<CUdxBuff*> v;
    for (bool read : {true, false}) {
      v.clear();
      m_recv.GetBuff(v, 100000, read);
      for (CUdxBuff* b : v) {
        if (b->m_pOwner) b->m_pOwner->GetUdxSocket()->ProcessBuff(b, read);
        b->Release();
      }
    }
  }

  CUdxSocket sock;

  // IMultSocket
  const char* GetDebugStr() override { return m_debug; }
  // Copies at most 1023 characters; the last byte keeps its initial zero, so a longer text is cut
  // but still terminated.
  void SetDebugStr(const char* t) override { std::strncpy(m_debug, t, sizeof(m_debug) - 1); }
  bool IsConnected() override { return sock.IsConnected(); }
  int GetBuffWindow() override { return sock.GetBuffWindow(); }
  void SetBuffWindow(int n) override { sock.SetBuffWindow(n); }
  void ClearBuffWindow() override { sock.ClearBuffWindow(); }
  bool IsFullBuffs() override { return sock.IsFullBuffs(); }
  void Close() override { sock.Close(); }
  int SendBuff(uint8_t* d, int l) override { return sock.SendBuff(d, l, UDX_DATA); }
  int SendMsg(uint8_t* d, int l) override { return sock.SendBuff(d, l, UDX_MSG); }
  int GetLocalAddr(sockaddr&) override { return 0; }
  int GetRemoteAddr(sockaddr&) override { return 0; }
  void SetSink(IUdxSink*) override {}
  CUdxInfo* GetUdxInfo() override { return sock.GetUdxInfo(); }
  UdxCfg* GetUdxCfg() override { return sock.GetUdxCfg(); }
  IUdxConnectData* GetIConnectData() override { return this; }
  uint64_t GetKey() override { return 1; }
  CUdxSocket* GetUdxSocket() override { return &sock; }
  // IUdxConnectData
  int PutData(const uint8_t*, int) override { return 0; }
  uint8_t* GetByte() override { return m_cd; }
  // Must match the size of m_cd, which GetByte hands out.
  int GetLen() override { return 2; }
  // IUdxSink: accepts everything, reads everything.
  bool TryAcceptConnect(sockaddr*, uint8_t*, int len) override { return len >= 0; }
  int OnUdxReadEvent(CUdxBuff* b) override { return b->GetDataLen() > 100000; }
  // IRowUdp
  int __SendUdxBuff(sockaddr*, uint8_t* d, int len) override { return d && len > 0 ? 1 : 0; }
  // A write request only sets the flag; Feed clears it once SendBuffs returns 0.
  void PostIORequst(bool on, bool write) override { m_write = m_write || (on && write); }
  void SetRead(bool) override {}

  bool m_write = false;

 private:
  CUdxBuffReciever m_recv;
  CPortEvent m_event;
  char m_debug[1024] = {0};
  uint8_t m_cd[2] = {0x13, 0x00};
};

// Takes the datagram by value because sealing and enciphering change it in place. The checksum is
// written first, so it is enciphered with the rest.
void Feed(FuzzLink& link, std::vector<uint8_t> d, bool seal, bool encipher) {
  if (d.size() >= UDX_HEAD_LEN && seal) UdxWriteCheckSum(d.data());
  if (d.size() > 2 && encipher) CZrIdea::Idea_Encrypto_UseHeadKey(d.data(), static_cast<int>(d.size()), 2);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(4000);
  from.sin_addr.s_addr = htonl(0x7F000002);
  link.sock._OnRead(reinterpret_cast<sockaddr*>(&from), d.data(), static_cast<int>(d.size()));
  link.Drain();
  // The bound ends the loop even if SendBuffs keeps finding work; m_write then stays set for the
  // next Feed.
  for (int i = 0; link.m_write && i < 10000; ++i) {
    if (link.sock.SendBuffs() == 0) link.m_write = false;
  }
  link.Drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (GlobalAddRef(), true);
  (void)once;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const bool seal = (mode & 4) != 0, encipher = (mode & 8) != 0;
  // Declared before link, so simulated time is in place before the engine is built and until after
  // it is destroyed.
  CUdxSimClock clock(1000000);
  FuzzLink link;
  if (mode & 8) link.sock.SetVer(1);
  // Starting state.
  const int start = mode & 3;
  // The handshake is sealed but not enciphered, whatever the mode says. For example, mode 0x0E
  // gives starting state 2, with sealing and enciphering for the records only.
  if (start == 1 || start == 3) {
    uint8_t req[UDX_CONNECT_MIN + 2];
    const uint8_t cd[2] = {0x13, 0x00};
    UdxBuildConnect(req, UDX_CONNECT_REQUEST, 999000, start == 3 ? 1 : 0, 128, 0, cd, 2);
    Feed(link, std::vector<uint8_t>(req, req + sizeof(req)), true, false);
  } else if (start == 2) {
    // Same address and port as the sender in Feed, so the reply comes from the peer being called.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4000);
    to.sin_addr.s_addr = htonl(0x7F000002);
    link.sock.TryConnect(&to);
    uint8_t rep[UDX_CONNECT_MIN];
    UdxBuildConnect(rep, UDX_CONNECT_REPLY, 999990, 0, 0, 1, nullptr, 0);
    Feed(link, std::vector<uint8_t>(rep, rep + sizeof(rep)), true, false);
    uint8_t payload[3000];
    std::memset(payload, 0x42, sizeof(payload));
    link.sock.SendBuff(payload, sizeof(payload), UDX_DATA);  // something in flight to acknowledge
    link.sock.SendBuff(payload, 10, UDX_MSG);
    // The empty datagram is there for the draining and sending passes in Feed, which give the
    // queued payloads a chance to go out.
    Feed(link, std::vector<uint8_t>(), false, false);
  }
  size_t pos = 1;
  int records = 0;
  while (pos + 3 <= size && records < 4096) {
    const uint8_t advance = data[pos];
    // A length beyond the input is cut to what is left: bytes 34 12 ask for 4660, but with 20
    // remaining the datagram has 20. The loop condition keeps the subtraction from wrapping.
    const size_t len = std::min<size_t>(data[pos + 1] | (data[pos + 2] << 8), size - pos - 3);
    pos += 3;
    clock.Advance(advance);
    // The top bit of the advance doubles as the timer switch, so ticks come with jumps of 128 to
    // 255 ms, after the clock has moved.
    if (advance & 0x80) link.sock.OnTimer();
    Feed(link, std::vector<uint8_t>(data + pos, data + pos + len), seal, encipher);
    pos += len;
    ++records;
  }
  return 0;
}
