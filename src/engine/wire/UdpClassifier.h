// Sorting of the datagrams read from the engine's shared UDP socket: control packets (behind
// the self-checking packet header), reliable-UDP transport datagrams (found by their
// checksum word, deciphered first when enciphered), probes, and everything else.
#pragma once

#include "engine/wire/ZrsEnvelope.h"

enum class EUdpDatagramKind {
  Drop,       // not ours, too short or too long
  Control,    // packet header found (ZRS_HEADER_LEN bytes); the body after it is deciphered in place
  Transport,  // transport datagram (deciphered in place when it was enciphered)
  ProbeEcho,  // probe asking for an echo: byte 12 set to 2, send it back as it is
};

inline constexpr int kMinUdpDatagram = 12;
inline constexpr int kMaxUdpDatagram = 1536;

// The checksum test of one transport datagram (length >= 12); the transport may install its own.
using UdxChecksumFn = bool (*)(const unsigned char* data, int len);
bool DefaultUdxChecksumOk(const unsigned char* data, int len);
void SetUdxChecksumFunction(UdxChecksumFn fn);  // nullptr restores the default

// True for a transport datagram; isProbe tells a probe (control word 0xFFFF). An enciphered
// datagram is deciphered in place; anything refused is left as it came.
bool IsUdxPacket(unsigned char* data, int len, bool& isProbe);

// Sorts one datagram, changing it in place as the kind says.
EUdpDatagramKind ClassifyUdpDatagram(unsigned char* data, int len);
