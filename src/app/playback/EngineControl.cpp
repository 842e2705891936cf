/*
 * Forwards engine requests to the global gTransmitLayerSinker. The class keeps no state of its
 * own, so every object made by bridge() drives the same engine.
 */
#include "app/playback/EngineControl.h"

#include "app/data/AppSettings.h"
#include "media/TransmitLayerSink.h"

namespace app {

namespace {

class BridgeEngineControl : public EngineControl {
 public:
  void start(const std::string& documents, const std::string& config) override {
    // The settings are read afresh on each start, and the servers and the encryption setting are
    // handed over before InitInstance is called.
    gTransmitLayerSinker.SetServerAddrs(AppSettings::queryServer(), AppSettings::regServer(), AppSettings::stunServer(),
                                        AppSettings::statServer());
    gTransmitLayerSinker.SetStreamEncryption(AppSettings::streamEncryption());
    gTransmitLayerSinker.InitInstance(documents.c_str(), config.c_str());
  }
  void stop() override { gTransmitLayerSinker.ExitInstance(); }
  void notifySet(const std::string& token, bool flag) override {
    gTransmitLayerSinker.iOSNotifySet(token.c_str(), flag);
  }
  void notifyUnSet(const std::string& token, bool flag) override {
    gTransmitLayerSinker.iOSNotifyUnSet(token.c_str(), flag);
  }
};

}  // namespace

std::shared_ptr<EngineControl> EngineControl::bridge() { return std::make_shared<BridgeEngineControl>(); }

}  // namespace app
