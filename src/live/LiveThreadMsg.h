// Numbered messages of the live threads (one numbering with the engine's threads).
// Each names what it carries; the handler drops the reference the poster took.
#pragma once

#include <cstdint>

enum : int32_t {
  // A player connection of the built-in RTMP server named this channel in "play" and
  // leaves the engine's work thread: wParam the CRtmpSerClient (carrying the reference the
  // server's list held), lParam its socket descriptor, detached, not closed; target the
  // channel. The handler attaches the descriptor to the connection on the live thread
  // (CRtmpSerClient::AttachOnChannelThread) and the channel keeps it as its player
  // connection; a channel that cannot take it closes it (OnClose) and drops the reference.
  kLiveMsgRtmpSerClientAccept = 2425,
  // A player connection on its channel's live thread ended: wParam the CRtmpSerClient
  // (with a reference for the handler). The channel drops it as its player connection
  // (and that reference) when it is its own, then drops the message's reference.
  kLiveMsgRtmpSerClientClosed = 2426,
  // The channel's RTMP source client ended its connection: wParam the client (with a
  // reference for the handler), lParam 0. The channel releases it and reconnects later.
  kLiveMsgRtmpClientClosed = 2427,
};
