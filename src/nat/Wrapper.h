// CWrapper: the outer framing of the NAT-test server's STUN port around every STUN message:
// two length words, the message with every byte inverted, and a 16-bit check sum trailer.
#pragma once

#include <cstdint>

class CWrapper {
 public:
  static constexpr int kHeadLen = 4;
  static constexpr int kOverhead = 6;        // head and trailer
  static constexpr int kMaxDatagram = 2046;  // datagrams of 2047 bytes or more are refused

  // The marker of a frame of total length nTotal (one value for even, one for odd lengths).
  static uint16_t Marker(int nTotal);
  // The trailer of a frame: the 16-bit sum of its first n bytes, each as a signed 8-bit value.
  static uint16_t CheckSum(const uint8_t* pFrame, int n);

  // Frames the nLen bytes of pMsg into pOut (capacity nCap). Returns the frame's length
  // (nLen + 6), or 0 when it does not fit or would exceed kMaxDatagram.
  static int Wrap(const uint8_t* pMsg, int nLen, uint8_t* pOut, int nCap);

  // Checks a received datagram in place: both length words against nLen, the marker and the
  // trailer. On success inverts the message back (it starts at pData + kHeadLen) and returns
  // its length (nLen - 6); -1 when the datagram is refused.
  static int UnWrap(uint8_t* pData, int nLen);
};
