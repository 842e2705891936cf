// A scripted RTMP player for the built-in server's tests: a blocking loopback socket that
// speaks the handshake and the commands step by step and reads the server's messages afresh.
#pragma once

#include <netinet/tcp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LiveTestSupport.h"
#include "live/amf/AMF0Serializer.h"
#include "live/rtmp/RtmpHandshake.h"
#include "live/rtmp/RtmpPacket.h"

namespace livetest {

using PacketList = std::vector<std::unique_ptr<CRtmpPacket>>;

inline std::unique_ptr<CRtmpPacket> CommandPacket(uint32_t csid, uint32_t streamId,
                                                  std::initializer_list<Variant> values, uint8_t type = 20) {
  auto pkt = CRtmpPacket::GeneratePacket(csid, streamId, type, 0, 12);
  AMF0Serializer amf;
  for (const auto& v : values) amf.Write(pkt->GetSendBuffer(), v);
  return pkt;
}

// A message in the form the store keeps: a full header, cut with chunkSize.
inline Bytes StoredMessage(uint8_t type, uint32_t csid, uint32_t ts, const Bytes& payload, uint32_t chunkSize) {
  auto pkt = CRtmpPacket::GeneratePacket(csid, 1, type, ts, 12);
  pkt->GetSendBuffer().ReadFromBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
  Bytes b;
  pkt->AppendChunks(b, chunkSize);
  return b;
}

inline bool IsVideoKeyFrame(const CRtmpPacket& m) {
  return m.GetMessageType() == RTMP_MSG_VIDEO && (m.GetRawBufferU8(0) >> 4) == 1;
}

class ScriptedPlayer {
 public:
  // receiveBuffer > 0: the socket's receive buffer, set before connecting.
  ScriptedPlayer(const char* ip, uint16_t port, int receiveBuffer = 0) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) SetReceiveBuffer(receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~ScriptedPlayer() { Close(); }
  ScriptedPlayer(const ScriptedPlayer&) = delete;
  ScriptedPlayer& operator=(const ScriptedPlayer&) = delete;

  int fd() const { return m_fd; }
  bool connected() const { return m_connected; }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  // Shrinks the socket's receive buffer (a slow player's kernel holds less).
  void SetReceiveBuffer(int bytes) { setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

  bool SendBytes(const Bytes& b) { return WriteAll(m_fd, b.data(), b.size()); }
  bool Send(std::unique_ptr<CRtmpPacket> pkt) {
    Bytes b;
    pkt->AppendChunks(b, chunkSize);
    return SendBytes(b);
  }

  // C0 and C1 (C1 bytes 4-7 zero: the plain form), S0 S1 S2 read, C2 sent.
  bool Handshake(Bytes* s0s1s2 = nullptr) {
    Bytes c0c1(1537, 0);
    c0c1[0] = 3;
    for (size_t i = 9; i < c0c1.size(); ++i) c0c1[i] = static_cast<uint8_t>(i * 7);
    Bytes s(3073);
    if (!SendBytes(c0c1) || !ReadExactly(m_fd, s.data(), s.size(), 5000)) return false;
    if (s0s1s2) *s0s1s2 = s;
    return SendBytes(Bytes(s.begin() + 1, s.begin() + 1537));
  }
  bool Connect() {
    Variant props;
    props["app"] = "live";
    props["tcUrl"] = "rtmp://127.0.0.1/live";
    return Send(CommandPacket(3, 0, {Variant("connect"), Variant(1.0), props}));
  }
  bool CreateStream(double txn) {
    return Send(CommandPacket(3, 0, {Variant("createStream"), Variant(txn), Variant()}));
  }
  bool Play(const std::string& name) {
    return Send(CommandPacket(8, 1, {Variant("play"), Variant(0.0), Variant(), Variant(name)}));
  }

  // Reads messages until pred(message) holds for one of them (it is the last returned) or
  // timeoutMs passes; every message read is returned in order.
  PacketList ReadUntil(const std::function<bool(const CRtmpPacket&)>& pred, int timeoutMs = 5000) {
    PacketList out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      while (!m_pending.empty()) {
        out.push_back(std::move(m_pending.front()));
        m_pending.erase(m_pending.begin());
        if (pred(*out.back())) return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || m_fd < 0) return out;
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) != 1) return out;
      uint8_t buf[65536];
      const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
      if (n <= 0) {
        m_eof = true;
        return out;
      }
      bytesRead += static_cast<uint64_t>(n);
      for (auto& m : reader.Feed(Bytes(buf, buf + n))) m_pending.push_back(std::move(m));
    }
  }
  // Everything that arrives within ms.
  PacketList ReadFor(int ms) {
    return ReadUntil([](const CRtmpPacket&) { return false; }, ms);
  }
  // True when the server ends the connection within timeoutMs (what arrives meanwhile is dropped).
  bool WaitClosed(int timeoutMs) {
    ReadFor(timeoutMs);
    return m_eof;
  }
  bool eof() const { return m_eof; }

  uint32_t chunkSize = 128;  // what this player cuts its messages with
  MessageReader reader{128};
  uint64_t bytesRead = 0;

 private:
  int m_fd = -1;
  bool m_connected = false;
  bool m_eof = false;
  PacketList m_pending;
};

inline std::string CommandName(const CRtmpPacket& m) {
  if (m.GetMessageType() != RTMP_MSG_AMF0_COMMAND && m.GetMessageType() != RTMP_MSG_AMF0_DATA) return "";
  const Variant v = m.GetVariantByIndex(0);
  return v.GetType() == V_STRING ? static_cast<std::string>(v) : "";
}

inline std::string StatusCode(const CRtmpPacket& m) {
  const Variant info = m.GetVariantByIndex(3);
  const Variant* code = info.Find("code");
  return code && code->GetType() == V_STRING ? static_cast<std::string>(*code) : "";
}

}  // namespace livetest
