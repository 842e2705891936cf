// Fuzz target: the built-in RTMP server's player connection fed arbitrary bytes, either from
// the first byte (handshake and commands) or after a valid handshake, connect, createStream
// and play of a channel whose store streams blocks, so the bytes also meet a streaming player.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "live/ILiveChannelRegistry.h"
#include "live/LiveThreadMsg.h"
#include "live/RtmpBuffers.h"
#include "live/amf/AMF0Serializer.h"
#include "live/rtmp/RtmpSerClient.h"
#include "live/rtmp/RtmpServer.h"

namespace {

// The play command names this hash and FindLiveSession compares against it, so both must use the
// same text.
const char kHash[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

using Bytes = std::vector<uint8_t>;

// Returns the message as chunked wire bytes. At a chunk size of 4096, the 700-byte video payloads
// below fit in one chunk.
Bytes Message(uint8_t type, uint32_t csid, uint32_t ts, Bytes payload, uint32_t chunk) {
  auto pkt = CRtmpPacket::GeneratePacket(csid, 1, type, ts, 12);
  pkt->GetSendBuffer().ReadFromBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
  Bytes b;
  pkt->AppendChunks(b, chunk);
  return b;
}

// A channel on the calling thread: no hand-over; posts are taken at once.
class FuzzChannel : public ILivePlayerChannel, public ILiveChannelRegistry {
 public:
  // Fills the store once, headers before media, so a player can start without a live source.
  FuzzChannel() : store(nullptr, 5000) {
    store.SetSource(true);
    store.SetLiveSessionInfo(80, 300, 4, 1, false, false);
    _stMetaData md{};
    md.avclevel = 31;
    store.SetMetaData(md);
    const Bytes seq = Message(9, 6, 0, {0x17, 0, 1, 2, 3}, 4096);
    const Bytes cfg = Message(8, 4, 0, {0xAF, 0, 0x12, 0x10}, 4096);
    store.SetHeaderData(seq.data(), static_cast<uint32_t>(seq.size()), true);
    store.SetHeaderData(cfg.data(), static_cast<uint32_t>(cfg.size()), true);
    // Writes 59 video messages 40 ms apart, from 40 to 2360. Those at 10, 20, 30, 40 and 50 are
    // key frames, marked both in the payload's 0x17 and in the packet type.
    for (uint32_t i = 1; i < 60; ++i) {
      const Bytes v = Message(9, 6, 40 * i, Bytes(700, i % 10 == 0 ? 0x17 : 0x27), 4096);
      store.WriteRtmpPacket(i % 10 == 0 ? kLivePacketVideoKeyFrame : kLivePacketVideo, v.data(),
                            static_cast<uint32_t>(v.size()));
    }
  }
  // The channel is a static object, so references aren't counted; the fixed non-zero results never
  // report a last release.
  int AddRef() override { return 2; }
  int Release() override { return 1; }
  int IsSelfThread() const override { return 1; }
  // Handles the closed notice on the spot by dropping the reference to the connection passed in w.
  // Other messages are accepted and ignored.
  bool PostLiveSessionThreadMessage(uint32_t id, intptr_t w, intptr_t) override {
    if (id == kLiveMsgRtmpSerClientClosed) reinterpret_cast<CRtmpSerClient*>(w)->Release();
    return true;
  }
  bool IsHeaderReady() const override { return store.IsHeaderReady(); }
  uint32_t GetFirstChunkSize() const override { return 4096; }
  uint32_t GetChunkSize() const override { return 4096; }
  int ReadMetaData(const uint8_t*& p, uint32_t& n) override { return store.ReadMetaData(p, n); }
  int ReadMetaData(_stMetaData* md) override { return store.ReadMetaData(md); }
  int ReadHeaderData(const uint8_t*& p, uint32_t& n) override { return store.ReadHeaderData(p, n); }
  int ReadBlockData(uint64_t& id, const uint8_t*& p, uint32_t& n) override { return store.ReadBlockData(id, p, n); }
  // Any other name finds nothing, and CreateLiveSession makes nothing for it either.
  ILivePlayerChannel* FindLiveSession(const std::string& name) override { return name == kHash ? this : nullptr; }
  ILivePlayerChannel* CreateLiveSession(const std::string&) override { return nullptr; }

  CRtmpBuffers store;
};

Bytes Command(uint32_t csid, std::initializer_list<Variant> values) {
  auto pkt = CRtmpPacket::GeneratePacket(csid, 0, 20, 0, 12);
  AMF0Serializer amf;
  for (const auto& v : values) amf.Write(pkt->GetSendBuffer(), v);
  Bytes b;
  // 128 is RTMP's default chunk size, which holds because this client never announces another in
  // the prefix.
  pkt->AppendChunks(b, 128);
  return b;
}

// Builds the client's whole opening without waiting for replies: C0 (version 3) and C1 take 1537
// bytes, C2 another 1536, so the commands begin at offset 3073.
Bytes PlayPrefix() {
  Bytes in(1537, 0);
  in[0] = 3;
  in.resize(in.size() + 1536, 0);  // C2
  Variant props;
  props["app"] = "live";
  for (const Bytes& b : {Command(3, {Variant("connect"), Variant(1.0), props}),
                         Command(3, {Variant("createStream"), Variant(2.0), Variant()}),
                         Command(8, {Variant("play"), Variant(0.0), Variant(), Variant(kHash)})}) {
    in.insert(in.end(), b.begin(), b.end());
  }
  return in;
}

}  // namespace

// Channel and server are built on the first input and shared by later ones; each input gets its
// own connection. Bit 0 of the first byte chooses the valid prefix, and the remaining bytes follow
// it or stand alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static FuzzChannel channel;
  static CRtmpServer server(&channel);
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sp) != 0) return 0;
  auto* conn = new CRtmpSerClient(&server);
  conn->Attach(sp[0]);
  Bytes in = data[0] & 1 ? PlayPrefix() : Bytes();
  in.insert(in.end(), data + 1, data + size);
  uint8_t sink[65536];
  size_t at = 0;
  // A negative socket means the connection has closed itself, so the rest of the input is dropped.
  while (at < in.size() && conn->GetSocket() >= 0) {
    const size_t n = in.size() - at < 4096 ? in.size() - at : 4096;
    // MSG_NOSIGNAL turns a write to a closed end into an error return; otherwise SIGPIPE could end
    // the fuzzing process.
    if (send(sp[1], in.data() + at, n, MSG_NOSIGNAL) <= 0) break;
    at += n;
    // These direct calls replace an event loop. Reading the output afterwards makes room in the
    // socket for the next round.
    conn->OnReceive(0);
    conn->OnSend(0);
    while (recv(sp[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  // Closing this end first lets the following OnReceive meet the end of the stream instead of an
  // idle socket.
  close(sp[1]);
  conn->OnReceive(0);  // the end of the stream
  conn->Close();
  // Drops the reference held here, and comes last because Close still needs the object.
  conn->Release();
  return 0;
}
