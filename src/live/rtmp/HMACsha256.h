// HMACsha256: HMAC with SHA-256 (OpenSSL), used by the RTMP digest handshake to sign and
// check handshake blocks.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the 32-byte HMAC-SHA256 of the data under the key to pOut; false on failure.
bool HMACsha256(const void* pData, size_t nDataLen, const void* pKey, size_t nKeyLen, uint8_t* pOut);
