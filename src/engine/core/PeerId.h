// The engine's 20-byte peer id (family code, device subtype, user id, version, capability
// bits), the client-family test and the configurable vendor code.
#pragma once

#include <cstdint>
#include <string>

// Builds a peer id into out20. With version 0 the application's version text and client
// text supply the version (also kept as the engine's version number) and the subtype.
void ZrUID2BtPeerID(uint32_t uid, uint32_t version, const char* familyCode, char subtype, bool b0, bool b1, bool b2,
                    bool b3, bool encSupport, bool mseSupport, bool serverMode, bool udxSupport, char* out20);

// Device subtype of a client text: "ipad" 'j', "iphone"/"ipod" 'i', "apad" 'b', "aphone"
// 'a', otherwise '-' (substrings, case-sensitive, in that order).
char GetClientSubType(const char* clientText);
// The subtype of this application's client text (copied into clientTextOut, 256 bytes,
// when given).
char GetSelfClientSubType(char* clientTextOut);

// True when the first two bytes of peerId are one of the own family codes or the vendor code.
bool IsMyClientType(const char* peerId);

// Vendor code of peer ids built from now on; taken only when exactly 2 characters long.
void SetPeerIDVendorCode(const char* code);
std::string GetPeerIDVendorCode();

// The application's version number as last learnt by ZrUID2BtPeerID (0 = unknown).
uint32_t GetEngineVersionNum();
