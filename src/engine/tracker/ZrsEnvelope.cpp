// Envelopes of the engine's control packets.
#include "engine/tracker/ZrsEnvelope.h"

#include <cstring>

#include "crypto/ZrIdea.h"
#include "engine/DynRandomHeader.h"
#include "engine/tracker/TrackerPacket.h"

// Seals and opens control packets in place, without changing the body's length. The key comes
// either from a 10-byte header sent in clear before the body or from the caller's default cipher,
// with no header. The opener picks between them by the header's self-check alone, so header bytes
// must stay unenciphered.
int ZrsSealWithHeader(uint8_t* pkt, int bodyLen, const uint8_t header10[ZRS_HEADER_LEN]) {
  if (!pkt || !header10 || bodyLen < 0) return 0;
  std::memmove(pkt, header10, ZRS_HEADER_LEN);
  CZrIdea cipher;
  cipher.SetKeyByData(header10, ZRS_HEADER_LEN);
  cipher.Idea_Encrypto(pkt + ZRS_HEADER_LEN, bodyLen);
  return ZRS_HEADER_LEN + bodyLen;
}

int ZrsSealWithFreshHeader(uint8_t* pkt, int bodyLen) {
  uint8_t header[ZRS_HEADER_LEN];
  // Each packet gets its own random header, and so its own key, which the receiver rebuilds from
  // those ten bytes.
  gBuildZrDynRandomHeader(header);
  return ZrsSealWithHeader(pkt, bodyLen, header);
}

int ZrsSealPlain(uint8_t* body, int bodyLen, const CZrIdea& defaultCipher) {
  if (!body || bodyLen < 0) return 0;
  defaultCipher.Idea_Encrypto(body, bodyLen);
  return bodyLen;
}

int ZrsOpenEnvelope(uint8_t* pkt, int len, const CZrIdea& defaultCipher, int& bodyOffset) {
  bodyOffset = 0;
  if (!pkt || len <= 0) return -1;
  if (len >= ZRS_HEADER_LEN && IsZrDynRandomHeader(pkt, len)) {
    // A bare header carries no body, so exactly 10 bytes fail; 25 bytes give length 15 at offset
    // 10.
    if (len == ZRS_HEADER_LEN) return -1;
    CZrIdea cipher;
    cipher.SetKeyByData(pkt, ZRS_HEADER_LEN);
    cipher.Idea_Decrypto(pkt + ZRS_HEADER_LEN, len - ZRS_HEADER_LEN);
    bodyOffset = ZRS_HEADER_LEN;
    return len - ZRS_HEADER_LEN;
  }
  defaultCipher.Idea_Decrypto(pkt, len);
  return len;
}

int ZrsRecoverBody(uint8_t* pkt, int len, const CZrIdea& defaultCipher, int& bodyOffset) {
  bodyOffset = 0;
  if (!pkt || len <= 0) return -1;
  // This test must run first: opening deciphers in place and would scramble a body already
  // readable.
  if (ZrsStartsWithProtocolId(pkt, len)) return len;
  return ZrsOpenEnvelope(pkt, len, defaultCipher, bodyOffset);
}
