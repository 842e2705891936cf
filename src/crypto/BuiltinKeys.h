// Built-in keys and constants of the cipher schemes, in one place so the client and the
// test servers that speak to it share them. Each value is the default of a setting.
#pragma once

#include <cstdint>

// These are not secrets: every client carries the same values, and what they protect is
// obfuscation of the wire and of stored files, not confidentiality. They are kept here,
// named, so that a deployment that changes one changes it for every program that exchanges
// data under it (client, seed servers, test doubles) and nothing else hides a copy.
// Code that needs other values passes them explicitly (CZrIdea::SetKey, the key-table
// overloads of CZrCipher); these constants are the defaults of those settings.
namespace vexo_keys {

// Default IDEA key and IV of CZrIdea::SetDefaultKey (bytes as stored; 16-bit words are
// read least significant byte first). Also the starting point of the packet-head scheme.
inline constexpr uint8_t kIdeaDefaultKey[16] = {0xE7, 0xFA, 0x47, 0x9C, 0xA5, 0x62, 0x5B, 0x95,
                                                0x2A, 0x72, 0xF2, 0x74, 0xD2, 0x32, 0xDA, 0x63};
inline constexpr uint8_t kIdeaDefaultIV[8] = {0x94, 0xF3, 0xDF, 0xAD, 0xA5, 0x0C, 0x91, 0xED};

// Packet-head scheme (CZrIdea::Idea_Encrypto_UseHeadKey): the seven 16-bit constants added
// to key words 5, 6, 7 (head shorter than 16 bytes) and to IV words 0..3 (head shorter
// than 24 bytes).
inline constexpr uint16_t kIdeaHeadKeyAdd[7] = {0xE208, 0x7D25, 0x2729, 0x85B2, 0xDB54, 0x771F, 0x1585};

// 12-character text that fills key bytes 4..15 of CZrIdea::SetKeyByUIDAndPwd when the
// password is null or empty.
inline constexpr char kIdeaUidPwdFallback[13] = "qmUzT3wD1Gb2";

// 12-character text that fills key bytes 4..15 of CZrIdea::SetKeyByUID.
inline constexpr char kIdeaUidText[13] = "sRX%DoiadPZV";

// The password of the enciphered peer handshake (13 printable characters, the same in every
// client of one network): CZrIdea::SetKeyByUIDAndPwd keys the handshake with the user id and it.
inline constexpr char kPeerHandshakePassword[14] = "vX7#qLm2$Rt9w";

// The client identifier the account service shares with this client: mixed into the signature
// of every login and registration request (25 characters, lower-case letters and underscores).
// The default of the setting "VexoAccountClientId".
inline constexpr char kAccountClientIdentifier[26] = "vexo_phone_client_account";

// Key tables of the enciphered configuration strings (CZrCipher): the 64-byte key is the
// words of kCipherMiddleKey, each most significant byte first, XORed with the words of
// kCipherDefaultKey in the same order.
inline constexpr uint32_t kCipherMiddleKey[16] = {
    0x86B3AF88, 0xECACF771, 0xEC3DCC02, 0xF5F01B7E, 0xB5F467F4, 0x74C13C08, 0x65970F64, 0x970F6E70,
    0x1F100B42, 0x43D7F970, 0xD95B8B26, 0x70FB8026, 0xFCD35A7B, 0x786BF9DC, 0x4D031896, 0xD3050170};
inline constexpr uint32_t kCipherDefaultKey[16] = {
    0xA55A3A6D, 0x9B31C065, 0x304D3C69, 0x0E77BF91, 0x279DE6BE, 0xC35E210F, 0xD331357F, 0xF0D830F3,
    0x3EABC492, 0xF6A56C38, 0xF0BA58E3, 0x3BCE0C2D, 0x31CEEE6D, 0x806657D3, 0xAB12F96F, 0x4A05A7E2};

// NAT-test server, STUN port: the two markers of the outer framing, chosen by whether the
// datagram's total length is even or odd. They sit above bit 10, so they never overlap a
// length (datagrams are shorter than 2047 bytes).
inline constexpr uint16_t kStunFrameMarkerEven = 0xA800;
inline constexpr uint16_t kStunFrameMarkerOdd = 0x5000;

// NAT-test server, channel reservation: the 5-byte key of every message in both directions,
// and the ten rows of the substitution cipher. Row 0 is the 36-character plain alphabet;
// rows 1..9 are the cipher rows (each a permutation, so deciphering is unambiguous).
inline constexpr uint8_t kResCommKey[5] = {0x04, 0x25, 0x30, 0x41, 0xF0};
inline constexpr char kResCipherRows[10][37] = {
    "U0TMN4D2L8P59SYKRHZE7VI6FAW3CJQGBO1X", "U78Z2V1C9RPWOMJXNYGHTLI5F6DKAB34SE0Q",
    "ON2MRW10UJ3QL8PGBK9ETY7XFD6ZAISC5H4V", "G1CMUJ7ELWS69QY5I3ABVHNRDTO0F4Z8P2XK",
    "X3CUHAF8SO5KBPL1W4EQR0IN7M9DT2VYZG6J", "WQPRGOBK3I24ES6ND8H15U0M7CXJLZA9TYVF",
    "LJDQWU3SPR8NOM6VFCBK7EZGX54AHT0I219Y", "16VQGWTY7SNXLD24KJZRPUE5IBMFOA9CH830",
    "LEHWJV6N9KCSZ1DOFTIGM34Q5XR7A0YBUP28", "VON2B5RIG0DC4L19ZWTFKUJYHSM86XQP3A7E"};

}  // namespace vexo_keys
