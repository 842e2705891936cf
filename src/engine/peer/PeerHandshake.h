// The 68-byte peer handshake (plain or IDEA-enciphered under the receiver's user id) and
// the readers of the 20-byte peer id: user id, version, capability bits and client name.
#pragma once

#include <cstdint>
#include <string>

class CEngineContext;

class CZrIdea;

inline constexpr uint32_t kPeerHandshakeLen = 68;
inline constexpr const char* kStdProtocol = "BitTorrent protocol";
inline constexpr const char* kOwnProtocol = "ZorelPeers protocol";

// Capability bits of peer-id byte 15.
enum : uint8_t {
  PEERID_BIT_RESERVED = 1u << 0,
  PEERID_BIT_TCP443 = 1u << 1,
  PEERID_BIT_TCP110 = 1u << 2,
  PEERID_BIT_TCP8080 = 1u << 3,
  PEERID_BIT_UDX_ENCRYPT = 1u << 4,
  PEERID_BIT_MSE = 1u << 5,
  PEERID_BIT_SEED_SERVER = 1u << 6,
  PEERID_BIT_UDX = 1u << 7,
};

// What one side puts into bytes 20 to 27.
struct PEER_HANDSHAKE_FLAGS {
  bool bMemberChannel = false;  // byte 20 (this engine sends 0)
  bool bStartedByUs = false;    // byte 21
  bool bHasHashList = false;    // byte 22
  bool bSeedServer = false;     // byte 23 (this engine sends 0)
  uint8_t nPieceCheck = 7;      // byte 24
  bool bSameFirewall = false;   // byte 25
};

// Writes a plain handshake into out68.
void BuildPeerHandshake(uint8_t* out68, bool bStdProtocol, const PEER_HANDSHAKE_FLAGS& flags, const uint8_t* infoHash20,
                        const uint8_t* peerId20);
// Reads bytes 20 to 25 of a handshake.
PEER_HANDSHAKE_FLAGS ReadPeerHandshakeFlags(const uint8_t* hs68);

// Byte 0 is 19 and " protocol" stands at offset 11 (the loose test of routing code).
bool LooksLikePlainHandshake(const uint8_t* data, uint32_t len);
// Byte 0 is 19 and bytes 1-19 are one of the two protocol strings. *pStd: which one.
bool IsPeerHandshakeProtocol(const uint8_t* data, uint32_t len, bool* pStd);
// IDEA in place with the key of (uid, the engine's handshake password).
void EncipherPeerHandshake(const CEngineContext& ctx, uint8_t* hs68, uint32_t uid);
void DecipherPeerHandshake(const CEngineContext& ctx, uint8_t* hs68, uint32_t uid);
// Takes the first 68 bytes as they are when plain; else deciphers them in place with the
// given cipher and tests again; when that fails too they are enciphered back. Returns
// 1 plain, 2 deciphered, 0 not a handshake (bytes unchanged). Needs len >= 68.
int ClassifyPeerHandshake(uint8_t* data, uint32_t len, const CZrIdea& cipher);

// Peer id readers (bytes 3-6 UID and 7-10 version, little-endian; byte 15 the bits).
uint32_t PeerIdUid(const uint8_t* peerId20);
uint32_t PeerIdVersion(const uint8_t* peerId20);
// 1 for an own client family (UID, version and the eight bits written; bit 4 reported
// clear unless bit 7 is set); 0 for any other peer id with nothing written.
int CheckPeerIdBits(const CEngineContext& ctx, const uint8_t* peerId20, uint32_t& uid, uint32_t& version, bool bits[8]);
// The client name of a peer id, or `current` when the id matches no known convention.
std::string PeerClientName(const CEngineContext& ctx, const uint8_t* peerId20, const std::string& current);
