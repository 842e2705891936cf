// vexo-peer's live mode: a source engine that pulls an RTMP stream and shares it as a live
// channel, and a joining engine that fetches a channel from its peers for a local player.
#pragma once

#include <atomic>
#include <string>

#include "PeerApp.h"

// The channel an RTMP source URL is shared as: the first 16 bytes of the URL's SHA-1 and four
// zero bytes (the form trackers keep for live channels), as 32-character Base32 text.
std::string LiveChannelHashText(const std::string& url);

// What both live commands share: how long to run (0: until stopped) and the stop signal.
struct LIVE_RUN {
  int nSeconds = 0;
  const std::atomic<bool>* pStop = nullptr;
  FILM_DONE_SIGNAL* pWake = nullptr;  // raised on a stop
};

// live-source URL: needs a bind address (server mode). Prints "channel HASH" on standard
// output, then one status line per second on standard error. Each line read on standard
// input names a new source URL (the channel reconnects to it and starts a new generation).
// 0 when stopped, 2 when the engine or the channel cannot start, 3 when the engine does not come
// online in time (30 s, or --seconds when fewer).
int CmdLiveSource(CPeerApp& app, const std::string& url, const LIVE_RUN& run);

// live-join HASH: joins the channel and serves it to local players. Prints "play URL" (the
// built-in RTMP server's address for the channel) on standard output, then one status line
// per second on standard error.
int CmdLiveJoin(CPeerApp& app, const std::string& hashText, const LIVE_RUN& run);
