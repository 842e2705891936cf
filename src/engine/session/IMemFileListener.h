// Callback of the bounded memory cache: tells the film session which blocks it dropped,
// so that they count as missing again and are fetched again when needed.
#pragma once

#include <cstdint>

class IMemFileListener {
 public:
  virtual void OnBlockDiscard(uint32_t nFirstBlock, uint32_t nCount) = 0;

 protected:
  ~IMemFileListener() = default;
};
