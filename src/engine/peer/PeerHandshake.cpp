/*
 * Builds, reads, enciphers and recognises the 68-byte greeting that opens a peer connection, and
 * takes apart the 20-byte peer id it carries. Received bytes go through ClassifyPeerHandshake
 * first, which leaves a recognised handshake in plain form; the protocol, flag and id readers can
 * then work on it. The functions keep no state between calls and take keys and client types from
 * the engine context or a cipher passed in.
 */
#include "engine/peer/PeerHandshake.h"

#include <cstdio>
#include <cstring>

#include "crypto/ZrIdea.h"
#include "engine/core/EngineContext.h"
#include "engine/core/PeerId.h"
#include "port/WireCursor.h"

// Fills exactly 68 bytes: the length 19 at 0, the name at 1, six flag bytes from 20, two zeros at
// 26, the info hash at 28 and the peer id at 48. ReadPeerHandshakeFlags reads the flags in the
// same order, so both must change together.
void BuildPeerHandshake(uint8_t* out68, bool bStdProtocol, const PEER_HANDSHAKE_FLAGS& flags, const uint8_t* infoHash20,
                        const uint8_t* peerId20) {
  CWireWriter w(out68, kPeerHandshakeLen);
  w.Put8(19);
  w.PutBytes(bStdProtocol ? kStdProtocol : kOwnProtocol, 19);
  w.Put8(flags.bMemberChannel ? 1 : 0);
  w.Put8(flags.bStartedByUs ? 1 : 0);
  w.Put8(flags.bHasHashList ? 1 : 0);
  w.Put8(flags.bSeedServer ? 1 : 0);
  w.Put8(flags.nPieceCheck);
  w.Put8(flags.bSameFirewall ? 1 : 0);
  w.Zeros(2);
  w.PutBytes(infoHash20, 20);
  w.PutBytes(peerId20, 20);
}

PEER_HANDSHAKE_FLAGS ReadPeerHandshakeFlags(const uint8_t* hs68) {
  CWireReader r(hs68, kPeerHandshakeLen);
  r.Skip(20);
  PEER_HANDSHAKE_FLAGS f;
  // A flag counts as set only when its byte is exactly 1; nPieceCheck below is kept as the raw
  // byte.
  f.bMemberChannel = r.Get8() == 1;
  f.bStartedByUs = r.Get8() == 1;
  f.bHasHashList = r.Get8() == 1;
  f.bSeedServer = r.Get8() == 1;
  f.nPieceCheck = r.Get8();
  f.bSameFirewall = r.Get8() == 1;
  return f;
}

// A loose test that accepts any 19-character name ending in " protocol". It needs 20 bytes, and
// ok() is tested before tail is used, so shorter input gives false.
bool LooksLikePlainHandshake(const uint8_t* data, uint32_t len) {
  CWireReader r(data, len);
  const uint8_t nameLen = r.Get8();
  r.Skip(10);
  const uint8_t* tail = r.Take(9);  // the name's last nine characters
  return r.ok() && nameLen == 19 && std::memcmp(tail, " protocol", 9) == 0;
}

// Exact match against the two known names. *pStd is written only on a match, and pStd may be null.
bool IsPeerHandshakeProtocol(const uint8_t* data, uint32_t len, bool* pStd) {
  CWireReader r(data, len);
  const uint8_t nameLen = r.Get8();
  const uint8_t* name = r.Take(19);
  if (!r.ok() || nameLen != 19) return false;
  if (std::memcmp(name, kStdProtocol, 19) == 0) {
    if (pStd) *pStd = true;
    return true;
  }
  if (std::memcmp(name, kOwnProtocol, 19) == 0) {
    if (pStd) *pStd = false;
    return true;
  }
  return false;
}

// Works in place. The other side must decipher with the same uid and password, since both go into
// the key.
void EncipherPeerHandshake(const CEngineContext& ctx, uint8_t* hs68, uint32_t uid) {
  CZrIdea idea;
  idea.SetKeyByUIDAndPwd(uid, ctx.GetHandshakePassword());
  idea.Idea_Encrypto(hs68, static_cast<int>(kPeerHandshakeLen));
}

void DecipherPeerHandshake(const CEngineContext& ctx, uint8_t* hs68, uint32_t uid) {
  CZrIdea idea;
  idea.SetKeyByUIDAndPwd(uid, ctx.GetHandshakePassword());
  idea.Idea_Decrypto(hs68, static_cast<int>(kPeerHandshakeLen));
}

// Returns 1 for a plain handshake, 2 for an enciphered one, and 0 for short or unrecognised data.
int ClassifyPeerHandshake(uint8_t* data, uint32_t len, const CZrIdea& cipher) {
  if (len < kPeerHandshakeLen) return 0;
  if (LooksLikePlainHandshake(data, len)) return 1;
  // Deciphering is tried on a copy, so data that turns out not to be a handshake is left as it
  // came. On success the plain bytes replace the first 68 in data.
  uint8_t copy[kPeerHandshakeLen];
  std::memcpy(copy, data, kPeerHandshakeLen);
  cipher.Idea_Decrypto(copy, static_cast<int>(kPeerHandshakeLen));
  if (!LooksLikePlainHandshake(copy, kPeerHandshakeLen)) return 0;
  std::memcpy(data, copy, kPeerHandshakeLen);
  return 2;
}

// The uid sits in bytes 3 to 6, low byte first: 01 02 00 00 reads as 513. The version follows in
// bytes 7 to 10.
uint32_t PeerIdUid(const uint8_t* peerId20) {
  CWireReader r(peerId20, 20);
  r.Skip(3);
  return r.GetLE32();
}

uint32_t PeerIdVersion(const uint8_t* peerId20) {
  CWireReader r(peerId20, 20);
  r.Skip(7);
  return r.GetLE32();
}

int CheckPeerIdBits(const CEngineContext& ctx, const uint8_t* peerId20, uint32_t& uid, uint32_t& version, bool bits[8]) {
  // For a foreign client type the outputs are left untouched, so callers must check the result
  // before using them.
  if (!ctx.IsMyClientType(reinterpret_cast<const char*>(peerId20))) return 0;
  uid = PeerIdUid(peerId20);
  version = PeerIdVersion(peerId20);
  const uint8_t b = peerId20[15];
  for (int i = 0; i < 8; ++i) bits[i] = (b >> i) & 1;
  // Bit 4 counts only together with bit 7: a byte of 0x90 keeps both, while 0x10 ends with bit 4
  // cleared.
  if (!bits[7]) bits[4] = false;
  return 1;
}

std::string PeerClientName(const CEngineContext& ctx, const uint8_t* id, const std::string& current) {
  char buf[64];
  const uint32_t v = PeerIdVersion(id);
  // The highest byte comes first in the text, so version 0x01020304 prints as 1.2.3.4.
  const int v3 = static_cast<int>((v >> 24) & 0xFF), v2 = static_cast<int>((v >> 16) & 0xFF);
  const int v1 = static_cast<int>((v >> 8) & 0xFF), v0 = static_cast<int>(v & 0xFF);
  struct Family {
    const char* code;
    const char* name;
  };
  static const Family kFamilies[] = {{"zr", "Zorel"},  {"hv", "Hollvine"}, {"vf", "vxfilm"},
                                     {"qn", "Norsla"}, {"bv", "Brevane"},  {"sp", "sp"}};
  for (const Family& f : kFamilies) {
    if (id[0] == f.code[0] && id[1] == f.code[1]) {
      std::snprintf(buf, sizeof buf, "%s %i.%i.%i.%i", f.name, v3, v2, v1, v0);
      return buf;
    }
  }
  // Reached when no two-letter code matched, so a client type the context accepts still gets its
  // version shown.
  if (ctx.IsMyClientType(reinterpret_cast<const char*>(id))) {
    std::snprintf(buf, sizeof buf, "unknow %i.%i.%i.%i", v3, v2, v1, v0);
    return buf;
  }
  auto ch = [](uint8_t c) { return static_cast<char>(c); };
  if (id[0] == 'S' && id[4] == '-') return std::string("Shadow ") + ch(id[1]) + "." + ch(id[2]) + "." + ch(id[3]);
  if (id[0] == 'U' && id[4] == '-') return std::string("UPnP ") + ch(id[1]) + "." + ch(id[2]) + "." + ch(id[3]);
  if (id[0] == 'X' && id[7] == '-')
    return std::string("Torment ") + ch(id[1]) + "." + ch(id[2]) + "." +
           std::string(reinterpret_cast<const char*>(id + 3), 4);
  if (id[0] == '-' && id[7] == '-') {
    static const Family kOthers[] = {
        {"AZ", "Azureus "}, {"MT", "MoonLightTorrent "}, {"LT", "libtorrent "}, {"BX", "Bittorrent X "}};
    for (const Family& f : kOthers) {
      if (id[1] == f.code[0] && id[2] == f.code[1])
        return std::string(f.name) + ch(id[3]) + "." + ch(id[4]) + "." + ch(id[5]) + "." + ch(id[6]);
    }
  }
  if (std::memcmp(id, "Plus", 4) == 0) return "Plus";
  // An unrecognised id keeps the name the caller already had.
  return current;
}
