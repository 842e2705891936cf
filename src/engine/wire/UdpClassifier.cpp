// Datagram sorting for the UDP receive thread.
#include "engine/wire/UdpClassifier.h"

#include <atomic>

#include "crypto/ZrIdea.h"
#include "engine/wire/DynRandomHeader.h"
#include "engine/wire/ZrsEnvelope.h"
#include "port/WireCursor.h"

namespace {

std::atomic<UdxChecksumFn> g_checksumFn{nullptr};

bool ChecksumOk(const unsigned char* data, int len) {
  const UdxChecksumFn fn = g_checksumFn.load(std::memory_order_acquire);
  return fn ? fn(data, len) : DefaultUdxChecksumOk(data, len);
}

}  // namespace

bool DefaultUdxChecksumOk(const unsigned char* data, int len) {
  // The first word is the complement of the sum of the next five (kMinUdpDatagram bytes).
  CWireReader r(data, len);
  const uint16_t stored = r.GetLE16();
  uint16_t sum = 0;
  for (int i = 0; i < 5; ++i) sum = static_cast<uint16_t>(sum + r.GetLE16());
  return r.ok() && stored == static_cast<uint16_t>(~sum);
}

void SetUdxChecksumFunction(UdxChecksumFn fn) { g_checksumFn.store(fn, std::memory_order_release); }

bool IsUdxPacket(unsigned char* data, int len, bool& isProbe) {
  isProbe = false;
  if (!data || len < kMinUdpDatagram) return false;
  if (!ChecksumOk(data, len)) {
    // Enciphered datagrams keep their checksum word clear and hide the rest.
    if (len <= 9) return false;
    CZrIdea::Idea_Decrypto_UseHeadKey(data, len, 2);
    if (!ChecksumOk(data, len)) {
      CZrIdea::Idea_Encrypto_UseHeadKey(data, len, 2);
      return false;
    }
  }
  CWireReader control(data, len);
  control.Skip(10);
  isProbe = control.GetLE16() == 0xFFFF;
  return true;
}

EUdpDatagramKind ClassifyUdpDatagram(unsigned char* data, int len) {
  if (!data || len < kMinUdpDatagram || len > kMaxUdpDatagram) return EUdpDatagramKind::Drop;
  if (IsZrDynRandomHeader(data, len)) {
    ZrsOpenWithHeader(data, len);
    return EUdpDatagramKind::Control;
  }
  bool isProbe = false;
  if (!IsUdxPacket(data, len, isProbe)) return EUdpDatagramKind::Drop;
  if (!isProbe) return EUdpDatagramKind::Transport;
  // Only a probe long enough to carry its request byte is answered.
  if (len > 12 && data[12] == 1) {
    data[12] = 2;
    return EUdpDatagramKind::ProbeEcho;
  }
  return EUdpDatagramKind::Drop;
}
