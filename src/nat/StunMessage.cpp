// STUN messages of the NAT test: transaction ids, the two requests and the strict parser.
#include "nat/StunMessage.h"

#include <cstring>

namespace {

// Writes the high byte first whatever the CPU's order: 0x0103 becomes 01 03.
void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t GetBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Header plus one attribute of nAttrLen value bytes; the value is left for the caller.
int BuildOneAttr(uint16_t wType, const uint8_t id[kStunIdLen], uint16_t wAttr, uint16_t nAttrLen, uint8_t* pOut,
                 int nCap) {
  // The header's length field leaves out the 20 header bytes. A 4-byte value gives 28 bytes in
  // total with a length field of 8; a 2-byte value gives 26 and 6, without padding. Capacity is
  // checked before anything is written.
  const int total = kStunHeaderLen + 4 + nAttrLen;
  if (!pOut || nCap < total) return 0;
  PutBE16(pOut, wType);
  PutBE16(pOut + 2, static_cast<uint16_t>(4 + nAttrLen));
  std::memcpy(pOut + 4, id, kStunIdLen);
  PutBE16(pOut + kStunHeaderLen, wAttr);
  PutBE16(pOut + kStunHeaderLen + 2, nAttrLen);
  return total;
}

bool ParseAddress(const uint8_t* v, int len, STUN_ADDRESS& out) {
  // The length test comes first, so v[1] is not read from a shorter value. Byte 0 is ignored,
  // bytes 2-3 are the port and 4-7 the address.
  if (len != 8 || v[1] != kStunFamilyIPv4) return false;
  out.bPresent = true;
  out.wPort = GetBE16(v + 2);
  out.dwIP = GetBE32(v + 4);
  return true;
}

}  // namespace

void StunMakeId(uint8_t out[kStunIdLen], uint8_t nTest, const uint8_t random7[7], const uint8_t addrWord[4],
                uint32_t dwSessionTick) {
  out[0] = nTest;
  std::memcpy(out + 1, random7, 7);
  std::memcpy(out + 8, addrWord, 4);
  // Low byte first, unlike the other integers of the message: tick 0x01020304 is stored as 04 03
  // 02 01.
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(dwSessionTick >> (8 * i));
}

int StunBuildBindingRequest(const uint8_t id[kStunIdLen], uint32_t dwChangeRequest, uint8_t* pOut, int nCap) {
  const int n = BuildOneAttr(STUN_BINDING_REQUEST, id, STUN_ATTR_CHANGE_REQUEST, 4, pOut, nCap);
  if (!n) return 0;
  uint8_t* v = pOut + kStunHeaderLen + 4;
  // The shifts run 24, 16, 8, 0, so flags 6 (change IP and port) become 00 00 00 06.
  for (int i = 0; i < 4; ++i) v[i] = static_cast<uint8_t>(dwChangeRequest >> (24 - 8 * i));
  return n;
}

int StunBuildReleaseRequest(const uint8_t id[kStunIdLen], uint16_t wKind, uint8_t* pOut, int nCap) {
  const int n = BuildOneAttr(STUN_RELEASE_REQUEST, id, STUN_ATTR_UNKNOWN_ATTRIBUTES, 2, pOut, nCap);
  if (!n) return 0;
  PutBE16(pOut + kStunHeaderLen + 4, wKind);
  return n;
}

int StunParseMessage(const uint8_t* pData, int nLen, STUN_MESSAGE& out) {
  // Clears what an earlier message left. A failure further down can still leave out partly filled,
  // so its fields count only when 1 is returned.
  out = STUN_MESSAGE{};
  if (!pData || nLen < kStunHeaderLen) return 0;
  out.wType = GetBE16(pData);
  const int msgLen = GetBE16(pData + 2);
  // Bytes beyond the declared length are tolerated and not parsed.
  if (msgLen > nLen - kStunHeaderLen) return 0;
  std::memcpy(out.id, pData + 4, kStunIdLen);
  const uint8_t* p = pData + kStunHeaderLen;
  int left = msgLen;
  // p and left move together, so p + left stays at the end of the declared attributes. Since len
  // is at most left - 4, left cannot go negative, and even an empty attribute uses 4 bytes, so the
  // loop ends.
  while (left > 0) {
    if (left < 4) return 0;
    const uint16_t type = GetBE16(p);
    const int len = GetBE16(p + 2);
    if (len > left - 4) return 0;
    const uint8_t* v = p + 4;
    // When an attribute occurs twice, the later value replaces the earlier one.
    switch (type) {
      case STUN_ATTR_MAPPED_ADDRESS:
        if (!ParseAddress(v, len, out.mapped)) return 0;
        break;
      case STUN_ATTR_RESPONSE_ADDRESS:
        if (!ParseAddress(v, len, out.responseAddr)) return 0;
        break;
      case STUN_ATTR_SOURCE_ADDRESS:
        if (!ParseAddress(v, len, out.sourceAddr)) return 0;
        break;
      case STUN_ATTR_CHANGED_ADDRESS:
        if (!ParseAddress(v, len, out.changed)) return 0;
        break;
      case STUN_ATTR_REFLECTED_FROM:
        if (!ParseAddress(v, len, out.reflectedFrom)) return 0;
        break;
      case STUN_ATTR_CHANGE_REQUEST:
        if (len != 4) return 0;
        out.bHasChangeRequest = true;
        out.dwChangeRequest = GetBE32(v);
        break;
      case STUN_ATTR_USERNAME:
      case STUN_ATTR_PASSWORD:
        // Only the length is checked for this and the next two kinds; their values are not kept.
        if (len % 4 != 0 || len >= 256) return 0;
        break;
      case STUN_ATTR_MESSAGE_INTEGRITY:
        if (len != 20) return 0;
        break;
      case STUN_ATTR_ERROR_CODE:
        if (len > 261) return 0;
        break;
      case STUN_ATTR_UNKNOWN_ATTRIBUTES:
        // Even and at most 9 means at most 8 bytes, so four values, exactly what wUnknownAttrs
        // holds. Raising the limit requires a larger array.
        if (len > 9 || len % 2 != 0) return 0;
        out.nUnknownAttrs = len / 2;
        for (int i = 0; i < out.nUnknownAttrs; ++i) out.wUnknownAttrs[i] = GetBE16(v + 2 * i);
        break;
      default:
        if (type < 0x8000) return 0;
        break;
    }
    // Advances by the exact length without rounding up to 4, so a 2-byte value takes 6 bytes, just
    // as BuildOneAttr writes it.
    p += 4 + len;
    left -= 4 + len;
  }
  return 1;
}
