// What the application object asks of the engine: start it on the Documents and config folders
// with the server addresses of the settings, stop it, and hand it the push token. The default
// goes through the media layer's bridge; tests put a recorder in its place.
#pragma once

#include <memory>
#include <string>

namespace app {

class EngineControl {
 public:
  virtual ~EngineControl() = default;
  virtual void start(const std::string& documents, const std::string& config) = 0;
  // Stops the engine and deletes every film sink.
  virtual void stop() = 0;
  virtual void notifySet(const std::string& token, bool flag) = 0;
  virtual void notifyUnSet(const std::string& token, bool flag) = 0;

  // The bridge (gTransmitLayerSinker), with the query, registration, STUN and statistics servers
  // of the settings.
  static std::shared_ptr<EngineControl> bridge();
};

}  // namespace app
