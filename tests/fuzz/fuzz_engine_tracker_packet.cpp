// Fuzz target: every reader of tracker bodies, and a tracker session's receive path, on hostile
// bytes. The first byte picks the source (the logon tracker or a stranger) and whether a logon,
// an announce and a message are pending, so replies are matched as well as refused.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/ZrIdea.h"
#include "engine/tracker/ITrackerHost.h"
#include "engine/tracker/TrackerPacket.h"
#include "engine/tracker/TrackerSession.h"
#include "engine/wire/ZrsEnvelope.h"
#include "engine/wire/ZrsUdpPacket.h"

namespace {

constexpr uint32_t kTracker = 0x7F3F0001;  // 127.63.0.1

// Stands in for the engine around the session: it names the same tracker for logon and announce,
// claims that sends worked, and deletes the records it is given. The external address is the one
// answer that changes, as it keeps what was last set.
class CQuietHost : public ITrackerHost {
 public:
  CQuietHost() { cipher.SetDefaultKey(); }
  void GetPeerId(uint8_t out[20]) override { std::memset(out, 7, 20); }
  int GetNatType() override { return 8; }
  ZrsAddr GetExternalAddr() override { return ext; }
  ZrsAddr GetLocalAddr() override { return ZrsAddr{0x7F3F0002, 4000}; }
  // The address is always taken, but the port only when setPort says so.
  void SetExternalAddr(uint32_t ip, uint16_t port, bool setPort) override {
    ext.ip = ip;
    if (setPort) ext.port = port;
  }
  uint16_t GetInstallDays() override { return 1; }
  uint32_t GetOperChap() override { return 0; }
  uint32_t GetSubOperChap() override { return 0; }
  bool IsHeaderCryptOn() override { return true; }
  void GetPacketHeader(uint8_t out[10]) override { std::memset(out, 0x11, 10); }
  const CZrIdea& GetDefaultCipher() override { return cipher; }
  int GetRelayMode() override { return 2; }
  bool HasTrackerList() override { return true; }
  // The text has to name the same address as kTracker, or replies from kTracker would not come
  // from the tracker the session was told to use.
  bool GetLogonTrackerAddr(const uint8_t*, std::string& out) override {
    out = "127.63.0.1";
    return true;
  }
  bool GetAnnounceTrackerAddr(const uint8_t*, std::string& out) override {
    out = "127.63.0.1";
    return true;
  }
  bool IsTrackerAddr(uint32_t ip) override { return ip == kTracker; }
  std::string GetStatServer(uint16_t& port) override {
    port = 5699;
    return "127.63.0.3";
  }
  int SendUdp(const uint8_t*, int len, const sockaddr_in&) override { return len; }  // nothing leaves
  // A record that comes back here has no other owner, so it is freed.
  void ReturnRecvRecord(stZRS_UDP_PACKET* rec) override { delete rec; }
  void GetFlowFigures(ZrsKeepAliveBody&) override {}
  bool GetKeepAliveDetails(ZrsKeepAliveDetails&) override { return false; }
  void OnLogonReply(const ZrsLogonReply&, bool) override {}
  void OnExternalIpChanged(uint32_t, uint16_t) override {}
  bool HasAppSink() override { return true; }
  bool OnPopSysMsgReceive(uint16_t) override { return true; }
  void ShowPopSysMsg(const ZrsPopRecord& r) override { sink += r.text1.size() + r.text2.size() + r.text3.size(); }
  // Returning true means the record was taken, so it is deleted here; DeliverLiveReply returns
  // false and leaves its record alone.
  bool DeliverFilmReply(const uint8_t*, stZRS_UDP_PACKET* rec) override {
    ZrsAnnounceReply r;
    ZrsPeerRecord p;
    // The count is used only after the parser has accepted the reply.
    if (ZrsParseAnnounceReply(rec->pData, rec->nLen, r))
      for (int i = 0; i < r.recordCount; ++i) ZrsGetPeerRecord(rec->pData, rec->nLen, r, i, p);
    delete rec;
    return true;
  }
  bool DeliverLiveReply(stZRS_UDP_PACKET*) override { return false; }
  void DeliverFilmTcpReply(const uint8_t*, const uint8_t*, int) override {}
  void DeliverLiveTcpReply(const uint8_t*, const uint8_t*, int) override {}
  // Reads the last byte to test the length passed in, which must be at least 1.
  void OnPeerMessage(const uint8_t* body, int len, const sockaddr_in&) override { sink += body[len - 1]; }
  void OnTcpRelayFrame(const uint8_t*, int) override {}
  void SendProbe(uint32_t, uint16_t) override {}

  CZrIdea cipher;
  ZrsAddr ext{};
  size_t sink = 0;
};

// Gives the raw bytes to each parser directly, without the session's checks on source and
// transaction id in front.
void RunReaders(const uint8_t* data, int len) {
  ZrsHead h;
  ZrsParseHead(data, len, h);
  ZrsLogonReply lr;
  ZrsParseLogonReply(data, len, lr);
  ZrsKeepAliveReply kr;
  ZrsParseKeepAliveReply(data, len, kr);
  ZrsAnnounceReply ar;
  if (ZrsParseAnnounceReply(data, len, ar)) {
    ZrsPeerRecord p;
    for (int i = 0; i < ar.recordCount; ++i) ZrsGetPeerRecord(data, len, ar, i, p);
  }
  ZrsPeerMsg pm;
  ZrsParsePeerMsg(data, len, pm);
  ZrsStatReport sr;
  ZrsParseStatReport(data, len, sr);
  // This reader takes no length, so the caller has to make sure that a full record is there.
  if (len >= ZRS_PEER_ADDR_INFO_LEN) {
    ZRS_PEER_ADDR_INFO info;
    ZrsGetPeerAddrInfo(data, info);
  }
  // The envelope is opened through a writable pointer, and the fuzzer's input must not change.
  std::vector<uint8_t> copy(data, data + len);
  CZrIdea c;
  c.SetDefaultKey();
  int off = 0;
  ZrsOpenEnvelope(copy.data(), len, c, off);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Also bounds the copy into the record below to 2039 bytes.
  if (size > 2040) return 0;
  const int len = static_cast<int>(size);
  if (len > 0) RunReaders(data, len);
  if (len < 1) return 0;

  static CQuietHost host;
  // The session's first transaction id follows from rand(): seed it so that bits 2 and 3 of
  // the first byte can give the packet the id of the logon, the announce or the message.
  srand(1);
  // The shifted constant is the address from GetLocalAddr, and the two must stay equal. The mask
  // keeps its lowest byte, 2, as 2 << 17 = 0x40000; the random part is below 32767, so the two
  // never overlap.
  const uint32_t first = static_cast<uint32_t>(rand() % 32767) + ((0x7F3F0002u << 17) & 0x1FE0000u);
  // Seeded again so that the session draws the same number as the line above.
  srand(1);
  CTrackerSession session(&host);
  const uint8_t mode = data[0];
  // Pending requests the packet may answer (their ids are the session's first ones).
  session.Login();
  uint8_t hash[20] = {};
  hash[0] = 1;
  // kIdOffsets counts from the logon's id, so adding, dropping or reordering requests here changes
  // which of them the offsets match.
  session.SendAnnounce2Tracker(reinterpret_cast<const char*>(hash), 1, 2, 3, 2, -1, false, false, false, false, false,
                               false, 0, 0, nullptr);
  uint8_t target[20];
  std::memset(target, 9, 20);
  session.SendMsg2Peer(1, reinterpret_cast<const char*>(target), 0, 6, kTracker, 8080, "x", 1);
  // Runs once before the packet is added, so the requests are handled first; the second run,
  // further down, handles the packet.
  session.RunCallBack(1);
  // Not deleted in this function: the session takes it, and the host frees it.
  auto* rec = new stZRS_UDP_PACKET;
  Init_ZRS_UDP_PACKET(rec, 2);
  std::memcpy(rec->pData, data + 1, size - 1);
  rec->nLen = len - 1;
  static const uint32_t kIdOffsets[4] = {0, 0, 3, 9};  // none, logon, announce + 2, message
  // The id fills bytes 12 to 15, high byte first, hence the minimum of 16. With a first byte of
  // 0x0B, bits 2 and 3 give 2, so the id is first + 3; when they give 0, the packet keeps the id
  // from the input.
  if ((mode >> 2) & 3 && rec->nLen >= 16) {
    const uint32_t id = first + kIdOffsets[(mode >> 2) & 3];
    rec->pData[12] = static_cast<uint8_t>(id >> 24);
    rec->pData[13] = static_cast<uint8_t>(id >> 16);
    rec->pData[14] = static_cast<uint8_t>(id >> 8);
    rec->pData[15] = static_cast<uint8_t>(id);
  }
  rec->addr.sin_family = AF_INET;
  rec->addr.sin_addr.s_addr = htonl((mode & 1) ? kTracker : 0x7F3F0009);
  rec->addr.sin_port = htons((mode & 2) ? 8080 : 5699);
  session.AddZrsUdpRecvPackets(rec);
  session.AddZrsUdpRecvPacketsEnd();
  session.RunCallBack(2);
  return 0;
}
