// Numbered messages of the live threads (one numbering with the engine's threads).
// Each names what it carries; the handler drops the reference the poster took.
#pragma once

#include <cstdint>

enum : int32_t {
  // The channel's RTMP source client ended its connection: wParam the client (with a
  // reference for the handler), lParam 0. The channel releases it and reconnects later.
  kLiveMsgRtmpClientClosed = 2427,
};
