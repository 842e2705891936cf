// Envelopes of the engine's control packets (tracker, query, statistics, messages to peers): a
// 10-byte packet header followed by the body enciphered with that header's key, or the body alone
// under the default key.
#pragma once

#include <cstdint>

class CZrIdea;

constexpr int ZRS_HEADER_LEN = 10;

// Header envelope in place: pkt holds ZRS_HEADER_LEN free bytes and then bodyLen bytes of body.
// Writes header10 in front and enciphers the body with the key of that header. Returns the
// packet's length (10 + bodyLen), or 0 for a bad argument.
int ZrsSealWithHeader(uint8_t* pkt, int bodyLen, const uint8_t header10[ZRS_HEADER_LEN]);
// The same with a fresh random header (statistics packets and messages to peers).
int ZrsSealWithFreshHeader(uint8_t* pkt, int bodyLen);
// Plain envelope in place: the body enciphered with the default-key cipher. Returns bodyLen.
int ZrsSealPlain(uint8_t* body, int bodyLen, const CZrIdea& defaultCipher);

// Deciphers in place the body behind the 10-byte header at pkt, keyed by that header whatever
// its bytes. Returns the body's length (at pkt + 10), or -1 when there is no body.
int ZrsOpenWithHeader(uint8_t* pkt, int len);
// Deciphers in place a body under the default key. Returns len, or -1 when there is no body.
int ZrsOpenPlain(uint8_t* body, int len, const CZrIdea& defaultCipher);
// Opens a received packet in place: a packet that starts with a header of the engine's kind is
// deciphered with that header's key and its body starts at pkt + 10; anything else is
// deciphered whole with the default-key cipher. Returns the body's length and its offset in
// bodyOffset, or -1 when nothing is left to read.
int ZrsOpenEnvelope(uint8_t* pkt, int len, const CZrIdea& defaultCipher, int& bodyOffset);
