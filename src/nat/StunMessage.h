// The STUN messages of the NAT test (the RFC 3489 layout, big-endian): the transaction id of
// the program's own form, the requests the client sends and the parser of what comes back.
#pragma once

#include <cstdint>

enum : uint16_t {
  STUN_BINDING_REQUEST = 0x0001,
  STUN_BINDING_RESPONSE = 0x0101,
  STUN_RELEASE_REQUEST = 0x0003,
  STUN_RELEASE_RESPONSE = 0x0103,
};

enum : uint16_t {
  STUN_ATTR_MAPPED_ADDRESS = 1,
  STUN_ATTR_RESPONSE_ADDRESS = 2,
  STUN_ATTR_CHANGE_REQUEST = 3,
  STUN_ATTR_SOURCE_ADDRESS = 4,
  STUN_ATTR_CHANGED_ADDRESS = 5,
  STUN_ATTR_USERNAME = 6,
  STUN_ATTR_PASSWORD = 7,
  STUN_ATTR_MESSAGE_INTEGRITY = 8,
  STUN_ATTR_ERROR_CODE = 9,
  STUN_ATTR_UNKNOWN_ATTRIBUTES = 10,
  STUN_ATTR_REFLECTED_FROM = 11,
};

// CHANGE-REQUEST flags.
enum : uint32_t { STUN_CHANGE_PORT = 2, STUN_CHANGE_IP = 4 };

// Test numbers, byte 0 of the transaction id.
enum : uint8_t {
  STUN_TEST_I = 1,
  STUN_TEST_II = 2,
  STUN_TEST_III = 3,
  STUN_TEST_I2 = 10,
  STUN_TEST_RELEASE = 20,
};

constexpr int kStunHeaderLen = 20;
constexpr int kStunIdLen = 16;
constexpr uint8_t kStunFamilyIPv4 = 2;  // the server's family byte (not RFC 3489's 1)

struct STUN_ADDRESS {
  bool bPresent = false;
  uint32_t dwIP = 0;  // host order
  uint16_t wPort = 0;
};

// What the parser keeps of a message.
struct STUN_MESSAGE {
  uint16_t wType = 0;
  uint8_t id[kStunIdLen] = {};
  STUN_ADDRESS mapped, responseAddr, sourceAddr, changed, reflectedFrom;
  bool bHasChangeRequest = false;
  uint32_t dwChangeRequest = 0;
  int nUnknownAttrs = 0;  // values of UNKNOWN-ATTRIBUTES
  uint16_t wUnknownAttrs[4] = {};
};

// The 16-byte id: test number, 7 random bytes, the address word (4 bytes as they appear in a
// network-order address), the session tick (32-bit little-endian).
void StunMakeId(uint8_t out[kStunIdLen], uint8_t nTest, const uint8_t random7[7], const uint8_t addrWord[4],
                uint32_t dwSessionTick);

// A binding request with one CHANGE-REQUEST attribute, or the release request with one
// UNKNOWN-ATTRIBUTES attribute (2 bytes: the test kind). Each returns the message's length, or
// 0 when nCap is too small.
int StunBuildBindingRequest(const uint8_t id[kStunIdLen], uint32_t dwChangeRequest, uint8_t* pOut, int nCap);
int StunBuildReleaseRequest(const uint8_t id[kStunIdLen], uint16_t wKind, uint8_t* pOut, int nCap);

// Parses one message of nLen bytes with the RFC 3489 rules: the header's length must fit in
// nLen and the attributes must fill it exactly; an attribute longer than what remains fails;
// address attributes are 8 bytes with family byte 2; CHANGE-REQUEST is 4 bytes,
// MESSAGE-INTEGRITY 20, USERNAME and PASSWORD a multiple of 4 under 256, ERROR-CODE at most 261,
// UNKNOWN-ATTRIBUTES even and at most 9; an unknown type below 0x8000 fails, one of 0x8000 or
// above is skipped. 1 on success, 0 on failure.
int StunParseMessage(const uint8_t* pData, int nLen, STUN_MESSAGE& out);
