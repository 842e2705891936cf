// ILiveChannelRegistry: how the built-in RTMP server finds the channel a player names in
// "play", or has one made for it (the live manager's registry, under its lock).
#pragma once

#include <string>

#include "live/ILivePlayerChannel.h"

class ILiveChannelRegistry {
 public:
  // The channel registered under the name, with a reference for the caller; null when none.
  virtual ILivePlayerChannel* FindLiveSession(const std::string& name) = 0;
  // A new channel for a local player's stream name, registered and started, with a
  // reference for the caller; null when one exists already or none may be made.
  virtual ILivePlayerChannel* CreateLiveSession(const std::string& name) = 0;

 protected:
  ~ILiveChannelRegistry() = default;
};
