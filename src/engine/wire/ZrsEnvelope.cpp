// Envelopes of the engine's control packets.
#include "engine/wire/ZrsEnvelope.h"

#include <cstring>

#include "crypto/ZrIdea.h"
#include "engine/wire/DynRandomHeader.h"

// Builds and opens the two envelope forms in place: a clear 10-byte header that keys the body
// after it, or a whole packet under the caller's default cipher. The two single-form openers do
// not check which form they were given; ZrsOpenEnvelope chooses between them by the header's
// self-check.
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
  gBuildZrDynRandomHeader(header);
  return ZrsSealWithHeader(pkt, bodyLen, header);
}

int ZrsSealPlain(uint8_t* body, int bodyLen, const CZrIdea& defaultCipher) {
  // Length 0 is accepted here and returns 0, the same value as a bad argument, while ZrsOpenPlain
  // answers -1 for it.
  if (!body || bodyLen < 0) return 0;
  defaultCipher.Idea_Encrypto(body, bodyLen);
  return bodyLen;
}

int ZrsOpenWithHeader(uint8_t* pkt, int len) {
  // At least one body byte is required: 10 bytes give -1, 11 give 1.
  if (!pkt || len <= ZRS_HEADER_LEN) return -1;
  CZrIdea cipher;
  cipher.SetKeyByData(pkt, ZRS_HEADER_LEN);
  cipher.Idea_Decrypto(pkt + ZRS_HEADER_LEN, len - ZRS_HEADER_LEN);
  return len - ZRS_HEADER_LEN;
}

int ZrsOpenPlain(uint8_t* body, int len, const CZrIdea& defaultCipher) {
  if (!body || len <= 0) return -1;
  defaultCipher.Idea_Decrypto(body, len);
  return len;
}

int ZrsOpenEnvelope(uint8_t* pkt, int len, const CZrIdea& defaultCipher, int& bodyOffset) {
  bodyOffset = 0;
  if (!pkt || len <= 0) return -1;
  if (len >= ZRS_HEADER_LEN && IsZrDynRandomHeader(pkt, len)) {
    const int bodyLen = ZrsOpenWithHeader(pkt, len);
    // On failure the offset stays 0, so it never points past a bare header.
    if (bodyLen > 0) bodyOffset = ZRS_HEADER_LEN;
    return bodyLen;
  }
  return ZrsOpenPlain(pkt, len, defaultCipher);
}
