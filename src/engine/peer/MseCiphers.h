// MSE_CIPHERS: the two RC4 states a finished stream-encryption exchange leaves for its link,
// carried (owned) from the handshake through peer admission to the peer's connection.
#pragma once

#include <memory>

#include "engine/peer/ARC4Context.h"

struct MSE_CIPHERS {
  std::unique_ptr<ARC4Encryptor> pEnc;
  std::unique_ptr<ARC4Decryptor> pDec;
  bool Empty() const { return !pEnc && !pDec; }
};
