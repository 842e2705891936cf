// Numbered messages of the live threads (one numbering with the engine's threads).
// Each names what it carries; the handler drops the reference the poster took.
#pragma once

#include <cstdint>

enum : int32_t {
  // The engine's negotiation answer for a peer: wParam its UID, lParam the result. The
  // channel destroys that peer.
  kLiveMsgDownloadFileRsp = 1635,
  // A tracker reply by UDP: wParam the stZRS_UDP_PACKET, which goes back to the UDP receive
  // thread's pool once handled.
  kLiveMsgTrackerReplyUdp = 1639,
  // A tracker reply by TCP: wParam a heap copy (freed by the handler), lParam its length.
  kLiveMsgTrackerReplyTcp = 1640,
  // A peer's delayed destruction: wParam the CLivePeer (with the reference DestroyPeerDelay took).
  kLiveMsgDestroyPeer = 1648,
  // Reliable-UDP events of a peer's stream, posted from the transport's data thread with a
  // reference on the peer (and on the socket where it is given): wParam the CLivePeer;
  // lParam the error (1754) or the CLiveSocket (1755-1757).
  kLiveMsgUdxConnect = 1754,
  kLiveMsgUdxSend = 1755,
  kLiveMsgUdxClose = 1756,
  kLiveMsgUdxData = 1757,
  // An accepted live connection: wParam the accepted-connection record (freed by the handler).
  kLiveMsgAcceptConn = 1824,
  // A negotiation request: wParam a LIVE_DOWNLOAD_REQ (freed by the handler).
  kLiveMsgDownloadFileReq = 1825,
  // The engine's TCP connect throttle granted a connect: wParam the CLivePeer (with a
  // reference), lParam a flag (0: connect now).
  kLiveMsgTcpSynConnect = 2084,
  // Channel start (wParam the channel), destruction request (wParam the IFileSessionSink,
  // lParam the flag), final removal; engine shutdown for the whole thread.
  kLiveMsgStartSession = 2324,
  kLiveMsgDestroyRequest = 2325,
  kLiveMsgRemoveSession = 2326,
  kLiveMsgShutdown = 2424,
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
  // Work for the channel's next turn was left by another thread (settings): the live thread,
  // which may be waiting for its next timer, takes a turn now. Carries nothing but the
  // channel reference.
  kLiveMsgWake = 2428,
};
