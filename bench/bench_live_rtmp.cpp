// Throughput of the live layer's hot paths: measuring and assembling received RTMP messages
// (video frames in 4096-byte chunks, as a source sends them), cutting messages into chunks,
// decoding a command's AMF0 values, and the server's digest handshake answer.
#include <benchmark/benchmark.h>

#include <vector>

#include "live/amf/AMF0Serializer.h"
#include "live/rtmp/RtmpHandshake.h"
#include "live/rtmp/RtmpPacket.h"

namespace {

// Builds a run of RTMP messages in memory and times walking, cutting, decoding and answering such
// data without a socket. Only the first message asks for a 12-byte header; the later ones ask for
// 4 bytes, which in the chunk format leave length and type to be taken from the message before. A
// reader therefore has to start at the front and carry its header state along. Frames must hold at
// least one byte, since the first is overwritten with 0x27 (frame type 2, codec 7).
std::vector<uint8_t> VideoStream(size_t frameBytes, int frames, uint32_t chunkSize) {
  std::vector<uint8_t> wire;
  for (int i = 0; i < frames; ++i) {
    auto pkt = CRtmpPacket::GeneratePacket(6, 1, 9, 40u * static_cast<uint32_t>(i), i ? 4 : 12);
    std::vector<uint8_t> payload(frameBytes, static_cast<uint8_t>(i));
    payload[0] = 0x27;
    pkt->GetSendBuffer().ReadFromBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
    pkt->AppendChunks(wire, chunkSize);
  }
  return wire;
}

// Measuring only (what the receive loop does for every message) and full assembly.
void BM_ChunkMeasure(benchmark::State& st) {
  // The chunk size here must equal the 4096 given to both reader calls below, or the message
  // bounds would be lost. A 200000-byte frame takes 49 chunks, a 1000-byte one a single chunk.
  const auto wire = VideoStream(static_cast<size_t>(st.range(0)), 64, 4096);
  for (auto _ : st) {
    // Fresh for each pass, because the stream starts over with a full header, but kept across its
    // messages for the short headers that follow.
    _RtmpPartHeader mem;
    size_t at = 0;
    while (at < wire.size()) {
      // The result is the whole message's length on the wire, chunk headers included, and so the
      // step to the next one. The walk needs it to be positive, which is why the stream holds
      // whole messages only.
      const int64_t n =
          CRtmpPacket::IsHaveRtmpPacket(wire.data() + at, static_cast<uint32_t>(wire.size() - at), 4096, mem);
      auto pkt = CRtmpPacket::ParseRtmpPacket(wire.data() + at, static_cast<uint32_t>(n), 4096, mem);
      benchmark::DoNotOptimize(pkt.get());
      at += static_cast<size_t>(n);
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_ChunkMeasure)->Arg(1000)->Arg(30000)->Arg(200000);

void BM_ChunkCut(benchmark::State& st) {
  auto pkt = CRtmpPacket::GeneratePacket(6, 1, 9, 0, 12);
  std::vector<uint8_t> payload(static_cast<size_t>(st.range(0)), 1);
  pkt->GetSendBuffer().ReadFromBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
  std::vector<uint8_t> out;
  for (auto _ : st) {
    // AppendChunks adds to the vector, so it is emptied first; clear keeps the capacity, and later
    // iterations need not grow it again.
    out.clear();
    pkt->AppendChunks(out, 128);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts payload only: the headers of the 235 chunks that 30000 bytes make at 128 each are left
  // out.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_ChunkCut)->Arg(30000);

void BM_Amf0ReadConnect(benchmark::State& st) {
  auto pkt = CRtmpPacket::GenerateConnectPacket(3, "live", "rtmp://127.0.0.1:1935/live");
  const IOBuffer& b = pkt->GetSendBuffer();
  AMF0Serializer amf;
  for (auto _ : st) {
    std::vector<Variant> values;
    amf.ReadAll(b.GetPointer(), b.GetAvailableBytesCount(), values);
    benchmark::DoNotOptimize(values.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * b.GetAvailableBytesCount());
}
BENCHMARK(BM_Amf0ReadConnect);

void BM_DigestHandshakeAnswer(benchmark::State& st) {
  // One version byte plus a 1536-byte block comes in; one version byte plus two such blocks goes
  // out, hence 3073.
  std::vector<uint8_t> c0c1(1537, 7), s(3073);
  c0c1[0] = 3;
  for (auto _ : st) benchmark::DoNotOptimize(CRtmpHandshake::PerformHandshake(c0c1.data(), s.data()));
}
BENCHMARK(BM_DigestHandshakeAnswer);

}  // namespace
