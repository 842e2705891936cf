// Fuzz target: the RTMP chunk reader (measuring and assembling messages under changing chunk
// sizes), then the same bytes from a source server to a client that has reached play.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "live/LiveDoubles.h"
#include "live/rtmp/RtmpClient.h"

namespace {

void ReadChunks(const uint8_t* data, size_t size) {
  if (size < 2) return;
  // Adding 1 keeps the size between 1 and 65536, never zero: bytes 00 7F give 128.
  uint32_t chunkSize = 1u + (static_cast<uint32_t>(data[0]) << 8 | data[1]);
  data += 2;
  size -= 2;
  // Kept for the whole stream, because a later RTMP chunk header may leave out fields that repeat
  // those before it on the same chunk stream.
  RtmpHeaderMap headers;
  size_t at = 0;
  while (at < size) {
    const auto left = static_cast<uint32_t>(size - at);
    const int64_t n = CRtmpCommon::CheckBuffer(data + at, left, chunkSize, headers);
    if (n <= 0) return;
    // Gets exactly the n bytes just measured, so parsing has to agree with measuring.
    auto pkt = CRtmpCommon::ParsePacket(data + at, static_cast<uint32_t>(n), chunkSize, headers);
    if (!pkt) return;
    // The top bit is masked off and a zero size is ignored: 0x80001000 sets 4096, while 0x80000000
    // changes nothing. The new size counts from the next message.
    if (pkt->GetMessageType() == RTMP_MSG_SET_CHUNK_SIZE && (pkt->GetRawBufferU32(0) & 0x7FFFFFFF)) {
      chunkSize = pkt->GetRawBufferU32(0) & 0x7FFFFFFF;
    }
    uint16_t ev;
    uint32_t v1, v2, v3;
    pkt->ParsePingPacket(ev, v1, v2, v3);
    (void)pkt->GetStringByIndex(0);
    (void)pkt->GetStringByIndex(3);
    at += static_cast<size_t>(n);
  }
}

std::vector<uint8_t> Wire(std::unique_ptr<CRtmpPacket> pkt) {
  std::vector<uint8_t> b;
  // 128 is the chunk size RTMP starts with, before either side changes it.
  pkt->AppendChunks(b, 128);
  return b;
}

// Builds a command reply: name, transaction number, null, then either an object with the success
// code or the number 1.
std::unique_ptr<CRtmpPacket> Answer(const char* name, double txn, bool info) {
  auto pkt = CRtmpPacket::GeneratePacket(3, 0, RTMP_MSG_AMF0_COMMAND, 0, 12);
  AMF0Serializer amf;
  amf.Write(pkt->GetSendBuffer(), Variant(name));
  amf.Write(pkt->GetSendBuffer(), Variant(txn));
  amf.WriteNull(pkt->GetSendBuffer());
  Variant v;
  if (info) v["code"] = "NetConnection.Connect.Success";
  amf.Write(pkt->GetSendBuffer(), info ? v : Variant(1.0));
  return pkt;
}

void FeedClient(const uint8_t* data, size_t size) {
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sp) != 0) return;
  // One client for the process (its half-megabyte receive buffer is made once); each
  // input starts it afresh on a new connection.
  static livetest::ChannelDouble channel;
  static CRtmpClient* client = new CRtmpClient(&channel);
  client->Reset();
  client->Attach(sp[0]);
  client->OnConnect(0);
  // The server's side of the RTMP handshake: one version byte, 3, and two blocks of 1536 bytes,
  // 3073 in all.
  std::vector<uint8_t> in(3073, 0);
  in[0] = 3;
  auto a = Wire(Answer("_result", 1, true));
  auto b = Wire(Answer("_result", 2, false));
  in.insert(in.end(), a.begin(), a.end());
  in.insert(in.end(), b.begin(), b.end());
  in.insert(in.end(), data, data + size);
  uint8_t sink[65536];
  size_t at = 0;
  // Stops early once the client has given up its socket.
  while (at < in.size() && client->GetSocket() >= 0) {
    const size_t n = in.size() - at < 8192 ? in.size() - at : 8192;
    if (send(sp[1], in.data() + at, n, MSG_NOSIGNAL) <= 0) break;
    at += n;
    client->OnReceive(0);
    // Emptied without blocking, so the client's output cannot fill the pair.
    while (recv(sp[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  // Closed before the last OnReceive, so that the call meets the end of the stream.
  close(sp[1]);
  client->OnReceive(0);  // the end of the stream
  client->Reset();
  // Each post carries a client reference in wParam, released here in place of a receiver. This
  // comes after Reset to include its posts too, and the list is cleared so that none is released
  // twice.
  for (const auto& p : channel.posts) reinterpret_cast<CRtmpClient*>(p.wParam)->Release();
  channel.posts.clear();
}

}  // namespace

// Both get the whole input; the two bytes that set the chunk size in ReadChunks are ordinary
// stream bytes to the client.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadChunks(data, size);
  FeedClient(data, size);
  return 0;
}
