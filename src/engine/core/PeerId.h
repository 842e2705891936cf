// The engine's 20-byte peer id (family code, device subtype, user id, version, capability
// bits), the client-family test and the configurable vendor code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CEngineContext;

// Size of the buffers the application's client and version texts are asked into; it writes at
// most 56 and 60 bytes, the rest is slack.
inline constexpr size_t kAppTextBuf = 256;

// Builds a peer id into out20. With version 0 the application's version text and client
// text (asked of pCtx's application) supply the version (also kept as that engine's version
// number) and the subtype. The family code is taken when it is one of the engine's own (its
// vendor code included), else pCtx's vendor code ("vf" without an engine).
void ZrUID2BtPeerID(CEngineContext* pCtx, uint32_t uid, uint32_t version, const char* familyCode, char subtype, bool b0,
                    bool b1, bool b2, bool b3, bool encSupport, bool mseSupport, bool serverMode, bool udxSupport,
                    char* out20);

// Device subtype of a client text: "ipad" 'j', "iphone"/"ipod" 'i', "apad" 'b', "aphone"
// 'a', otherwise '-' (substrings, case-sensitive, in that order).
char GetClientSubType(const char* clientText);
// True when the first two bytes of peerId are one of the family codes of this client family
// (an engine's vendor code aside: CEngineContext::IsMyClientType).
bool IsOwnFamilyCode(const char* peerId);
